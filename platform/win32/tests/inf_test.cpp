// The INF reader and what a driver package means (files, registry entries, service), computed
// without touching anything.
#include <gtest/gtest.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "DriverPackage.h"
#include "InfFile.h"

namespace {

using namespace tarnwick::win32::inf;

// One parse covers many rules. Comments are dropped, CRLF and LF both end lines, and section names
// ignore case, so the later [MODELS] lines join [models]. Quotes keep inner spaces and "" gives
// one quote. A trailing backslash continues a line. %% gives %, while unknown and numeric
// references stay literal.
TEST(InfFile, LinesKeysFieldsQuotesAndStrings) {
    const std::string text =
        "\xef\xbb\xbf; a comment\r\n"
        "[Version]\r\n"
        "Signature = \"$WINDOWS NT$\" ; trailing comment\r\n"
        "Class=Board\n"
        "[models]\n"
        "%Desc% = Install , PCI\\VEN_1&DEV_2 ,  \"  spaced  \" \n"
        "\"quoted \"\"inner\"\" ; not a comment\", b\n"
        "continued = one, \\\n"
        "   two\n"
        "percent = 100%%, %unknown%, %12%\\mirren.sys\n"
        "[MODELS]\n"
        "merged = yes\n"
        "[Strings]\n"
        "Desc = \"Corvane %Other%\"\n"
        "Other = never substituted twice\n";
    InfFile file = InfFile::parse(text);
    EXPECT_EQ(file.value("version", "SIGNATURE"), "$WINDOWS NT$");
    const Section* models = file.section("Models");
    ASSERT_NE(models, nullptr);
    ASSERT_EQ(models->lines.size(), 5u);
    // The key is substituted once: %Desc% becomes "Corvane %Other%", and the %Other% inside is not
    // expanded again.
    EXPECT_EQ(models->lines[0].key, "Corvane %Other%");
    EXPECT_EQ(models->lines[0].fields,
              (std::vector<std::string>{"Install", "PCI\\VEN_1&DEV_2", "  spaced  "}));
    EXPECT_FALSE(models->lines[1].hasKey);
    EXPECT_EQ(models->lines[1].fields,
              (std::vector<std::string>{"quoted \"inner\" ; not a comment", "b"}));
    EXPECT_EQ(models->lines[2].fields, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(models->lines[3].fields,
              (std::vector<std::string>{"100%", "%unknown%", "%12%\\mirren.sys"}));
    EXPECT_EQ(models->lines[4].key, "merged");
    EXPECT_EQ(models->lines[4].number, 12u);
}

TEST(InfFile, MalformedFilesAreRefusedWithTheirLine) {
    struct Case {
        std::string text;
        DWORD error;
        std::size_t line;
    };
    // Line numbers count from 1, and 0 marks errors tied to no single line: an embedded NUL, or a
    // text 4 bytes longer than kMaxFileSize. A 256-character section name is too long, and so is a
    // 5000-character line.
    const Case cases[] = {
        {"key = value\n[Version]\n", ERROR_EXPECTED_SECTION_NAME, 1},
        {"[Version\nx=1\n", ERROR_BAD_SECTION_NAME_LINE, 1},
        {"[Version]\n[] \n", ERROR_BAD_SECTION_NAME_LINE, 2},
        {"[Version] junk\n", ERROR_BAD_SECTION_NAME_LINE, 1},
        {"[" + std::string(256, 's') + "]\n", ERROR_SECTION_NAME_TOO_LONG, 1},
        {"[Version]\nx=" + std::string(5000, 'v') + "\n", ERROR_GENERAL_SYNTAX, 2},
        {std::string("[Version]\nx=a\0b\n", 15), ERROR_GENERAL_SYNTAX, 0},
        {"\xff\xfe[\0V\0", ERROR_WRONG_INF_STYLE, 1},
        {"[V]\n" + std::string(kMaxFileSize, ';'), ERROR_GENERAL_SYNTAX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        // A parse that returns instead of throwing InfError counts as a failure.
        try {
            InfFile::parse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const InfError& e) {
            EXPECT_EQ(e.code(), c.error) << e.what();
            EXPECT_EQ(e.line(), c.line);
        }
    }
}

TEST(InfFile, SubstitutionsCannotBlowUp) {
    // A few bytes of strings and many references: refused once the growth passes its bound.
    std::string text = "[Strings]\nbig = \"" + std::string(4000, 'b') + "\"\n[Models]\n";
    for (int i = 0; i < 6000; ++i) text += "%big%,%big%,%big%\n";
    EXPECT_THROW(InfFile::parse(text), InfError);
}

// A package with a class, decorated and plain models sections, copy sections, registry lines and
// two services. WhatAPackageMayNotDo edits one substring of it per case.
const char* const kPackage =
    "[Version]\n"
    "Class=TestBoards\n"
    "ClassGuid={01234567-89AB-CDEF-0123-456789ABCDEF}\n"
    "Provider=%Maker%\n"
    "DriverVer=01/02/2003,1.2.3.4\n"
    "[ClassInstall32.NT]\n"
    "AddReg=Class.Reg\n"
    "[Class.Reg]\n"
    "HKR,,,,\"Test Boards\"\n"
    "[DestinationDirs]\n"
    "DefaultDestDir=12\n"
    "Helpers=11,tools\\x86\n"
    "[Manufacturer]\n"
    "%Maker%=Maker,NTx86\n"
    "[Maker.NTx86]\n"
    "\"Board One\"=One,PCI\\VEN_AAAA&DEV_0001,PCI\\VEN_AAAA\n"
    "\"Board Two\"=Two,PCI\\VEN_AAAA&DEV_0002\n"
    "[Maker]\n"
    "\"Never used\"=One,PCI\\VEN_AAAA&DEV_0003\n"
    "[One.NTx86]\n"
    "CopyFiles=Drivers,@extra.sys\n"
    "AddReg=One.Reg\n"
    "[One.NTx86.Services]\n"
    "AddService=helper,0,Helper_Service\n"
    "AddService=board,0x2,Board_Service,Board_Log\n"
    "[One.NTx86.CoInstallers]\n"
    "CopyFiles=Helpers\n"
    "[Two]\n"
    "CopyFiles=Bad\n"
    "[Drivers]\n"
    "board.sys\n"
    "renamed.sys,original.sys\n"
    "[Helpers]\n"
    "co.dll\n"
    "[Bad]\n"
    "..\\escape.sys\n"
    "[One.Reg]\n"
    "HKR,,Text,,\"hello\"\n"
    "HKR,Sub,Number,0x00010001,0x20\n"
    "HKR,,List,0x00010000,a,b\n"
    "HKR,,Bytes,1,0a,ff\n"
    "HKLM,SOFTWARE\\Maker,Expand,0x00020000,\"%%SystemRoot%%\"\n"
    "HKR,OnlyKey\n"
    "[Helper_Service]\n"
    "ServiceType=1\nStartType=3\nErrorControl=1\nServiceBinary=%12%\\helper.sys\n"
    "[Board_Service]\n"
    "DisplayName=\"The board\"\n"
    "ServiceType=1\nStartType=0x3\nErrorControl=1\nServiceBinary=%12%\\board.sys\n"
    "[Board_Log]\n"
    "AddReg=Log.Reg\n"
    "[Log.Reg]\n"
    "HKR,,TypesSupported,0x00010001,7\n"
    "[Strings]\n"
    "Maker=\"Test Maker\"\n";

TEST(DriverPackage, ClassAndDriverOfAPackage) {
    InfFile file = InfFile::parse(kPackage);
    ClassPlan cls;
    // The class comes from Class, ClassGuid and the AddReg of [ClassInstall32.NT]. An HKR line
    // with an empty name sets the default value, stored as the string plus its NUL: 11 characters
    // + 1 = 12 bytes.
    ASSERT_TRUE(planClass(file, cls).ok());
    EXPECT_EQ(cls.guidText, "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(cls.name, "TestBoards");
    ASSERT_EQ(cls.regs.size(), 1u);
    EXPECT_EQ(cls.regs[0].name, "");
    EXPECT_EQ(std::string(cls.regs[0].data.begin(), cls.regs[0].data.end()),
              std::string("Test Boards\0", 12));

    DriverPlan plan;
    // Hardware ids are tried before compatible ids, whatever order the models list them in.
    ASSERT_TRUE(
        planDriver(file, {"PCI\\VEN_AAAA&DEV_0001&SUBSYS_1", "pci\\ven_aaaa&dev_0001"}, plan).ok());
    EXPECT_EQ(plan.description, "Board One");
    // The models section is Maker.NTx86, chosen through the decoration in [Manufacturer]. Model
    // One's install section is decorated the same way to One.NTx86. matchingId keeps the device's
    // spelling of the id that matched without case.
    EXPECT_EQ(plan.installSection, "One.NTx86");
    EXPECT_EQ(plan.matchingId, "pci\\ven_aaaa&dev_0001");
    // Provider resolves %Maker% from [Strings], and DriverVer is split at the comma into date and
    // version.
    EXPECT_EQ(plan.provider, "Test Maker");
    EXPECT_EQ(plan.driverDate, "01/02/2003");
    EXPECT_EQ(plan.driverVersion, "1.2.3.4");
    // The files come in order: the [Drivers] lines (board.sys, then renamed.sys copied from
    // original.sys), then the single @extra.sys, then co.dll from the CoInstallers section.
    // [Drivers] has no entry of its own and takes DefaultDestDir 12, while [Helpers] takes 11 plus
    // its subfolder.
    ASSERT_EQ(plan.files.size(), 4u);
    EXPECT_EQ(plan.files[0].destination, "board.sys");
    EXPECT_EQ(plan.files[0].dirid, 12u);
    EXPECT_EQ(plan.files[1].source, "original.sys");
    EXPECT_EQ(plan.files[1].destination, "renamed.sys");
    EXPECT_EQ(plan.files[2].source, "extra.sys");
    EXPECT_EQ(plan.files[3].destination, "co.dll");
    EXPECT_EQ(plan.files[3].dirid, 11u);
    EXPECT_EQ(plan.files[3].subfolder, "tools\\x86");
    // The six One.Reg lines are kept in order. Flag 0x00010001 gives REG_DWORD stored as 4
    // little-endian bytes, so 0x20 becomes 20 00 00 00. 0x00010000 gives REG_MULTI_SZ, each field
    // ending in NUL plus one final NUL. Flag 1 turns the hex fields into raw bytes. HKLM sets
    // machineRoot, and a line naming only a subkey sets keyOnly.
    ASSERT_EQ(plan.driverRegs.size(), 6u);
    EXPECT_EQ(plan.driverRegs[1].type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(plan.driverRegs[1].subkey, "Sub");
    EXPECT_EQ(plan.driverRegs[1].data, (std::vector<BYTE>{0x20, 0, 0, 0}));
    EXPECT_EQ(plan.driverRegs[2].type, static_cast<DWORD>(REG_MULTI_SZ));
    EXPECT_EQ(plan.driverRegs[2].data, (std::vector<BYTE>{'a', 0, 'b', 0, 0}));
    EXPECT_EQ(plan.driverRegs[3].data, (std::vector<BYTE>{0x0a, 0xff}));
    EXPECT_TRUE(plan.driverRegs[4].machineRoot);
    EXPECT_EQ(plan.driverRegs[4].type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_TRUE(plan.driverRegs[5].keyOnly);
    // Only the service that drives the device (flag 2) is the device's.
    ASSERT_TRUE(plan.hasService);
    // The helper service, flag 0, is not chosen. StartType "0x3" is read as 3, %12%\board.sys
    // becomes the \SystemRoot path shown, and the Board_Log section sets eventLog and supplies its
    // one AddReg line.
    EXPECT_EQ(plan.service.name, "board");
    EXPECT_EQ(plan.service.displayName, "The board");
    EXPECT_EQ(plan.service.start, 3u);
    EXPECT_EQ(plan.service.binary, "\\SystemRoot\\System32\\drivers\\board.sys");
    EXPECT_TRUE(plan.service.eventLog);
    EXPECT_EQ(plan.service.eventLogRegs.size(), 1u);
    // listsId matches compatible ids too, ignoring case, but looks only in the decorated models
    // section.
    EXPECT_TRUE(listsId(file, "pci\\ven_aaaa"));
    EXPECT_FALSE(listsId(file, "PCI\\VEN_AAAA&DEV_0003"));  // only in the undecorated models
}

TEST(DriverPackage, WhatAPackageMayNotDo) {
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        DWORD error;
    };
    // Each case replaces the first occurrence of from in kPackage. Refused are copy names with a
    // folder or a drive, dirid -1, a climbing subfolder, an HKCU root, an unknown type flag, a
    // three-digit byte, missing sections, and a service with no ServiceBinary or a non-numeric
    // StartType.
    const Case cases[] = {
        {"a file name with a folder", "board.sys\n", "..\\..\\evil.sys\n", ERROR_GENERAL_SYNTAX},
        {"an absolute file name", "board.sys\n", "C:\\evil.sys\n", ERROR_GENERAL_SYNTAX},
        {"a folder outside the known ones", "DefaultDestDir=12", "DefaultDestDir=-1",
         ERROR_GENERAL_SYNTAX},
        {"a subfolder that climbs", "Helpers=11,tools\\x86", "Helpers=11,..\\..",
         ERROR_GENERAL_SYNTAX},
        {"another registry root", "HKR,,Text", "HKCU,,Text", ERROR_GENERAL_SYNTAX},
        {"an unknown value type", "HKR,Sub,Number,0x00010001", "HKR,Sub,Number,0x7",
         ERROR_GENERAL_SYNTAX},
        {"a bad binary byte", "HKR,,Bytes,1,0a,ff", "HKR,,Bytes,1,0a,fff", ERROR_GENERAL_SYNTAX},
        {"a service section missing", "AddService=board,0x2,Board_Service",
         "AddService=board,0x2,Nowhere", ERROR_SECTION_NOT_FOUND},
        {"a service without binary", "ServiceBinary=%12%\\board.sys", "ServiceBinaryX=1",
         ERROR_BAD_SERVICE_INSTALLSECT},
        {"a bad start type", "StartType=0x3", "StartType=soon", ERROR_BAD_SERVICE_INSTALLSECT},
        {"a missing copy section", "CopyFiles=Drivers,", "CopyFiles=Nowhere,",
         ERROR_SECTION_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kPackage;
        std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        // The edited text still parses, so each error comes from planDriver's result, along with
        // its reason text.
        InfFile file = InfFile::parse(text);
        DriverPlan plan;
        PlanResult result = planDriver(file, {"PCI\\VEN_AAAA&DEV_0001"}, plan);
        EXPECT_EQ(result.error, c.error) << result.reason;
    }
    InfFile file = InfFile::parse(kPackage);
    DriverPlan plan;
    // Board Two's section [Two] copies "..\escape.sys" from [Bad] and is refused. An id listed by
    // no model gives ERROR_NO_DRIVER_SELECTED.
    EXPECT_EQ(planDriver(file, {"PCI\\VEN_AAAA&DEV_0002"}, plan).error, ERROR_GENERAL_SYNTAX);
    EXPECT_EQ(planDriver(file, {"PCI\\VEN_BBBB"}, plan).error, ERROR_NO_DRIVER_SELECTED);
    ClassPlan cls;
    // A malformed ClassGuid gives ERROR_NO_ASSOCIATED_CLASS rather than a syntax error.
    EXPECT_EQ(planClass(InfFile::parse("[Version]\nClass=X\nClassGuid={0123}\n"), cls).error,
              ERROR_NO_ASSOCIATED_CLASS);
}

TEST(DriverPackage, GuidsReadAndWrittenStrictly) {
    GUID guid{};
    // Lower-case hex is accepted, and guidText writes upper case inside braces. Data4[7] holds the
    // last byte, "f0".
    ASSERT_TRUE(parseGuid("{7a4e0c1a-3b52-4f1d-9e07-5c2b8d41a6f0}", guid));
    EXPECT_EQ(guid.Data1, 0x7A4E0C1Au);
    EXPECT_EQ(guid.Data4[7], 0xF0);
    EXPECT_EQ(guidText(guid), "{7A4E0C1A-3B52-4F1D-9E07-5C2B8D41A6F0}");
    // Rejected in turn: missing braces, one hex digit short, '+' in place of '-', and a digit that
    // is not hex.
    for (const char* bad :
         {"7A4E0C1A-3B52-4F1D-9E07-5C2B8D41A6F0", "{7A4E0C1A-3B52-4F1D-9E07-5C2B8D41A6F}",
          "{7A4E0C1A-3B52-4F1D-9E07+5C2B8D41A6F0}", "{7A4E0C1A-3B52-4F1D-9E07-5C2B8D41A6FG}"}) {
        EXPECT_FALSE(parseGuid(bad, guid)) << bad;
    }
}

}  // namespace
