// The INF reader and the driver-package planner on arbitrary bytes: parsing either gives a file
// or throws InfError with a setupapi error code; a file it accepts must honour the reader's
// bounds, and planning the class and the driver for the ids the file lists (and for ids it does
// not list) must answer with a result, never crash or run away.
#include <setupapi.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "DriverPackage.h"
#include "InfFile.h"

namespace {

using namespace tarnwick::win32::inf;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    InfFile file;
    try {
        file = InfFile::parse(bytes);
    } catch (const InfError& e) {
        check((e.code() & ERROR_SEVERITY_ERROR) == ERROR_SEVERITY_ERROR,
              "error code is setupapi's");
        return 0;
    }
    std::vector<std::string> ids = {"PCI\\VEN_7A4E&DEV_0101&SUBSYS_01017A4E", "", "x"};
    for (const auto& section : file.sections()) {
        check(!section.name.empty() && section.name.size() <= kMaxSectionNameLength,
              "section name within bounds");
        for (const auto& line : section.lines) {
            check(!line.fields.empty(), "a line has fields");
            for (std::size_t i = 1; i < line.fields.size() && ids.size() < 8; ++i) {
                ids.push_back(line.fields[i]);
            }
        }
    }
    ClassPlan cls;
    PlanResult classResult = planClass(file, cls);
    check(classResult.ok() == (classResult.error == 0), "class result consistent");
    if (classResult.ok()) {
        GUID again{};
        check(parseGuid(cls.guidText, again) && guidText(again) == cls.guidText, "GUID round trip");
    }
    for (const auto& id : ids) {
        DriverPlan plan;
        PlanResult result = planDriver(file, {id}, plan);
        if (!result.ok()) continue;
        check(listsId(file, id), "a planned id is listed");
        for (const auto& copy : plan.files) {
            check(copy.source.find_first_of("\\/:") == std::string::npos &&
                      copy.destination.find_first_of("\\/:") == std::string::npos &&
                      copy.destination != ".." && copy.source != "..",
                  "file names stay plain");
            std::size_t start = 0;
            while (!copy.subfolder.empty()) {
                std::size_t end = copy.subfolder.find('\\', start);
                std::string part = copy.subfolder.substr(start, end - start);
                check(!part.empty() && part != "." && part != ".." &&
                          part.find_first_of("/:") == std::string::npos,
                      "subfolders stay below their folder");
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
    }
    return 0;
}
