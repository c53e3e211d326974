// Test face of the driver library stand-in's module queries (Vell.h).
//
// By default the queries answer from the machine's hardware description (TARNWICK_HARDWARE, else
// the built-in default), the same one the board library stand-in uses: every described module can
// be attached, is present with status words A = 2 and B = 0, walks the feature set of its
// description ("Product", "SerialN", then its "features") and reports its trunks. A test changes
// that per module (by physical module number) through this face, or installs a machine of its own
// with useDescription(). Session counts let a test check that every attach was detached.
//
// One DriverSide exists per process (instance()); every member is safe to call from any thread.
//
//     auto& driver = vell::DriverSide::instance();
//     driver.reset();
//     driver.failFeatureWalk(5, 3, "DSP not responding");
//     ... run a discovery ...
//     EXPECT_EQ(driver.openSessions(), 0u);
#ifndef TARNWICK_MIRRDLLD_DRIVERSIDE_H
#define TARNWICK_MIRRDLLD_DRIVERSIDE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hw {
struct Description;
}

namespace vell {

// A feature entry exactly as the feature query is to report it. key and text are copied byte for
// byte into their fields (9 and 132 bytes); a text that fills its field gets no NUL, one longer
// than the field is cut. type is the character (or any value) reported as the type.
struct RawFeature {
    std::string key;
    uint32_t type = '#';
    int32_t value = 0;
    std::string text;
};

// A trunk entry as the trunk query is to report it.
struct RawTrunk {
    uint32_t trunkNumber = 0;
    uint32_t channels = 0;
};

class DriverSide {
  public:
    static DriverSide& instance();

    DriverSide(const DriverSide&) = delete;
    DriverSide& operator=(const DriverSide&) = delete;

    // The machine to answer from, copied, until reset(); replaces the hardware description.
    void useDescription(const hw::Description& description);

    // Attaching the module fails (null session) with this error text.
    void failAttach(uint32_t module, const std::string& errorText = "Module not responding");
    // The module is attached but its module information reports it absent (present word 0).
    void reportAbsent(uint32_t module);
    // The status words the module information reports.
    void setStatusWords(uint32_t module, uint32_t wordA, uint32_t wordB);
    // The step-th feature query of each walk (1 = the first) fails with the error text (copied
    // byte for byte into the error message's field, cut at its end).
    void failFeatureWalk(uint32_t module, unsigned step, const std::string& errorText);
    // The feature set the walk yields instead of the described one. endless: after the last
    // entry the walk starts again instead of ending (an empty list ends at once all the same).
    void setRawFeatures(uint32_t module, std::vector<RawFeature> features, bool endless = false);
    // The trunk query fails with the error text.
    void failTrunkQuery(uint32_t module, const std::string& errorText = "Trunk query failed");
    // The trunk query reports entryCount (which may exceed what fits) and these entries (those
    // beyond VELL_TRUNK_ENTRIES are not stored: they do not fit the block).
    void setRawTrunks(uint32_t module, uint32_t entryCount, std::vector<RawTrunk> entries);

    // Fault loops: the nth query from now (1 = the next one) and the count-1 after it fail with
    // VELL_ERR_FAILED and the text "Simulated driver failure". Queries are the calls that can
    // fail: attach, line reset, module information, feature query, trunk query and error message
    // (detach never fails). nth or count 0 disarms and keeps the counts below.
    void failQueries(unsigned long nth, unsigned long count);
    // Queries that failed through failQueries since it was last armed, and queries counted while
    // it was armed.
    unsigned long failedQueries() const;
    unsigned long queryCalls() const;

    // Sessions attached and not yet detached; attaches that succeeded since reset().
    std::size_t openSessions() const;
    std::size_t attachCount() const;
    // The configuration text of the module's last line reset since reset(), if any.
    std::optional<std::string> lineResetText(uint32_t module) const;

    // Back to the hardware description with no changes, no faults, counters at zero. Sessions
    // still open stay open (and counted).
    void reset();

  private:
    DriverSide() = default;
};

}  // namespace vell

#endif
