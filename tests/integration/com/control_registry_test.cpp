// Both controls registered with regsvr: every key and value their registry scripts write,
// compared as a table, and nothing of them left after unregistration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "discovery/guids.h"
#include "locator/guids.h"
#include "platform/com/registry.h"
#include "tests/integration/tool/process.h"

namespace {

namespace fs = std::filesystem;

// Registers both control libraries by running regsvr as a child process, then reads the registry
// back in the test process and compares it with a table built from the control's own constants.
// The fixture points XDG_CONFIG_HOME at a fresh folder, and the child and ReadRegistry must agree
// on that folder for the comparison to mean anything. Both controls are registered before either
// is checked, so entries of one that damaged the other's would show. Unregistration comes last and
// is judged on the whole registry tree.
struct Control {
    const char* name;
    const char* library;
    std::string progId;  // version independent
    const char* className;
    const char* clsid;
    const char* libid;
    // Expected default value of the MiscStatus\1 key, held as decimal text because the registry
    // entry is compared as text.
    const char* miscStatus1;
};

// One expected entry: the key, the value's name ("" for the default value) and its text.
struct Entry {
    std::string key, value, text;
};

// Builds the expected rows for one control. The module path is passed in because the scripts store
// whatever path the library had when it registered; the caller takes it from InprocServer32 and
// checks it separately, and the ToolboxBitmap32 row then proves that the same path was used there,
// followed by ", 102".
std::vector<Entry> ScriptOf(const Control& c, const std::string& module) {
    const std::string clsidKey = std::string("CLSID\\") + c.clsid;
    return {
        {c.progId + ".1", "", c.className},
        {c.progId + ".1\\CLSID", "", c.clsid},
        {c.progId, "", c.className},
        {c.progId + "\\CLSID", "", c.clsid},
        {c.progId + "\\CurVer", "", c.progId + ".1"},
        {clsidKey, "", c.className},
        {clsidKey + "\\ProgID", "", c.progId + ".1"},
        {clsidKey + "\\VersionIndependentProgID", "", c.progId},
        {clsidKey + "\\InprocServer32", "", module},
        {clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {clsidKey + "\\ToolboxBitmap32", "", module + ", 102"},
        {clsidKey + "\\MiscStatus", "", "0"},
        {clsidKey + "\\MiscStatus\\1", "", c.miscStatus1},
        {clsidKey + "\\TypeLib", "", c.libid},
        {clsidKey + "\\Version", "", "1.0"},
    };
}

class ControlRegistryTest : public ::testing::Test {
  protected:
    // Must run before the first regsvr call or registry read. mkdtemp replaces the X characters in
    // tmpl itself, so the folder's name is known only after it returns.
    void SetUp() override {
        char tmpl[] = "/tmp/vantrel-ctlreg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static int Regsvr(std::vector<std::string> args) {
        args.insert(args.begin(), VANTREL_REGSVR);
        return tooltest::RunProgram(args, tooltest::Environment({}));
    }
    std::string dir_;
};

const Control kControls[] = {
    {"locator", VANTREL_LOCATOR_LIB, "TesmarSearchDevice.TesmarSearchDeviceCtrl",
     "TesmarSearchDeviceCtrl Class", LOCATOR_CLSID_TEXT, LOCATOR_LIBID_TEXT, "132497"},
    {"discovery", VANTREL_DAVRIX_LIB, "Davrix.DavrixCtrl", "DavrixCtrl Class", DAVRIX_CLSID_TEXT,
     DAVRIX_LIBID_TEXT, "131473"},
};

TEST_F(ControlRegistryTest, KeysAndValuesAreThoseOfTheScripts) {
    for (const Control& c : kControls) ASSERT_EQ(Regsvr({c.library}), 0) << c.name;
    com::RegKey root;
    ASSERT_EQ(com::ReadRegistry(&root), S_OK);
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        // %MODULE% is the library's own file.
        const com::RegKey* server =
            root.Find(std::string("CLSID\\") + c.clsid + "\\InprocServer32");
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(server->defaultValue.has_value());
        // Compares canonical paths, since the build's path and the registered one may spell the
        // same file differently. fs::canonical throws if the file does not exist, which also fails
        // the test.
        EXPECT_EQ(fs::canonical(*server->defaultValue), fs::canonical(c.library));
        for (const Entry& e : ScriptOf(c, *server->defaultValue)) {
            SCOPED_TRACE(e.key + (e.value.empty() ? "" : " " + e.value));
            const com::RegKey* key = root.Find(e.key);
            ASSERT_NE(key, nullptr);
            if (e.value.empty()) {
                EXPECT_EQ(key->defaultValue, e.text);
            } else {
                // Checked first because at() throws on a missing name.
                ASSERT_TRUE(key->values.count(e.value));
                EXPECT_EQ(key->values.at(e.value), e.text);
            }
        }
        // The class key holds these subkeys and no others; the three flags are empty keys.
        const com::RegKey* cls = root.Find(std::string("CLSID\\") + c.clsid);
        ASSERT_NE(cls, nullptr);
        std::set<std::string> names;
        for (const auto& [name, key] : cls->subkeys) names.insert(name);
        // Comparing whole sets catches an unexpected subkey, which the row by row check above
        // cannot see.
        EXPECT_EQ(names, (std::set<std::string>{"Control", "InprocServer32", "Insertable",
                                                "MiscStatus", "ProgID", "Programmable",
                                                "ToolboxBitmap32", "TypeLib", "Version",
                                                "VersionIndependentProgID"}));
        for (const char* flag : {"Programmable", "Control", "Insertable"}) {
            const com::RegKey* k = cls->Find(flag);
            ASSERT_NE(k, nullptr) << flag;
            EXPECT_FALSE(k->defaultValue.has_value()) << flag;
            EXPECT_TRUE(k->values.empty() && k->subkeys.empty()) << flag;
        }
        EXPECT_TRUE(cls->values.empty());
        EXPECT_NE(root.Find(std::string("TypeLib\\") + c.libid), nullptr);
    }

    // Unregistered, both leave the registry as it was before (CLSID itself stays).
    for (const Control& c : kControls) ASSERT_EQ(Regsvr({"-u", c.library}), 0) << c.name;
    // Reuses root, so the result must replace the earlier tree for the equality below to hold.
    ASSERT_EQ(com::ReadRegistry(&root), S_OK);
    EXPECT_EQ(root, com::StandardRegistry());
}

}  // namespace
