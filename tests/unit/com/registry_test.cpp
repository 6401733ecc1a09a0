// The registry file: text form, damaged files, atomic update, concurrent writers; and the
// registry scripts.
#include "platform/com/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/com/rgs.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own configuration directory by pointing XDG_CONFIG_HOME at a fresh temporary
// one. The registry path is derived from that variable, so the tests work on a file of their own
// and not on the user's. TearDown puts the old value back because the environment is shared by the
// whole process.
class RegistryFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vantrel-reg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied before setenv runs, because setenv may invalidate the pointer that getenv
        // returned. An unset variable leaves saved_ empty.
        if (old != nullptr) saved_ = old;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        // Unset and set-to-empty are different states, so a variable that did not exist before is
        // removed again instead of being set to "".
        if (saved_) {
            setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        fs::remove_all(dir_);
    }
    // Reads the bytes unchanged, which lets a caller compare a file exactly. A file that cannot be
    // opened gives an empty string.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
    std::optional<std::string> saved_;
};

}  // namespace

TEST_F(RegistryFile, LivesUnderXdgConfigHome) {
    EXPECT_EQ(com::RegistryFilePath(), dir_ + "/vantrel/registry");
    com::RegKey root;
    ASSERT_EQ(com::ReadRegistry(&root), S_OK);  // no file yet: the standard tree
    EXPECT_EQ(root, com::StandardRegistry());
}

TEST_F(RegistryFile, UpdateWritesReadableTextAndReadsBack) {
    // The callback edits the tree in memory, and its HRESULT decides whether the result is
    // written.
    ASSERT_EQ(com::UpdateRegistry([](com::RegKey& root) {
                  // Create takes a whole path and makes the levels that are missing on the way.
                  com::RegKey& k = root.Create("CLSID\\{X}\\InprocServer32");
                  // Holds a quote and a backslash, which the quoted text form has to escape.
                  // Reading back the same value shows that writing and parsing agree on the
                  // escapes.
                  k.defaultValue = "/opt/lib \"quoted\" \\ back";
                  k.values["ThreadingModel"] = "Apartment";
                  root.Create("Empty");
                  return S_OK;
              }),
              S_OK);
    const std::string text = Slurp(com::RegistryFilePath());
    // Backslashes in a key header stand unescaped in the file; the doubling here is only C++
    // syntax.
    EXPECT_NE(text.find("[CLSID\\{X}\\InprocServer32]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"ThreadingModel\"=\"Apartment\""), std::string::npos) << text;
    com::RegKey root;
    ASSERT_EQ(com::ReadRegistry(&root), S_OK);
    const com::RegKey* k = root.Find("clsid\\{x}\\inprocserver32");  // names ignore case
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->defaultValue, "/opt/lib \"quoted\" \\ back");
    EXPECT_EQ(k->values.at("threadingmodel"), "Apartment");
    ASSERT_NE(root.Find("Empty"), nullptr);
    // A key without a default value must come back without one. An empty default is a different
    // state, and the text form keeps the two apart.
    EXPECT_FALSE(root.Find("Empty")->defaultValue.has_value());
    // No temporary file is left next to it.
    int files = 0;
    // The lock file may stay behind, so it is left out of the count; the registry itself is then
    // the one expected entry.
    for (const auto& e : fs::directory_iterator(dir_ + "/vantrel"))
        files += e.path().filename() != "registry.lock";
    EXPECT_EQ(files, 1);
}

// The callback's own error comes back to the caller, and the key it had already created is dropped
// with the tree. As no file existed before, none may appear.
TEST_F(RegistryFile, FailedEditWritesNothing) {
    EXPECT_EQ(com::UpdateRegistry([](com::RegKey& root) {
                  root.Create("Partial");
                  return E_FAIL;
              }),
              E_FAIL);
    EXPECT_FALSE(fs::exists(com::RegistryFilePath()));
}

TEST_F(RegistryFile, DamagedFileIsReportedAndKept) {
    fs::create_directories(dir_ + "/vantrel");
    const std::string path = com::RegistryFilePath();
    const std::string damaged = "VANTREL REGISTRY 1\n[CLSID]\n@=\"ok\"\n\"broken=\n";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next read.
    std::ofstream(path, std::ios::binary) << damaged;
    com::RegKey root;
    std::string error;
    EXPECT_EQ(com::ReadRegistry(&root, &error), REGDB_E_DAMAGED);
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
    // The callback succeeds, yet the update must fail, because the current file cannot be parsed.
    // Writing a tree built from half of it would destroy the rest, so the bytes have to stay as
    // they were.
    EXPECT_EQ(com::UpdateRegistry([](com::RegKey&) { return S_OK; }, &error), REGDB_E_DAMAGED);
    EXPECT_EQ(Slurp(path), damaged);
}

TEST(RegistryText, MalformedLinesTable) {
    // Each row pairs a bad text with the position its error must name. Lines count from 1, and a
    // text with no lines at all reports 0. After C++ unescaping, the fifth row is [A\\B], a path
    // with an empty name in the middle; the last three rows lack the equals sign, have text after
    // the value, and use an unknown escape.
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"", "line 0"},
        {"something else\n", "line 1"},
        {"VANTREL REGISTRY 1\n@=\"x\"\n", "line 2"},  // value before any key
        {"VANTREL REGISTRY 1\n[A\n", "line 2"},
        {"VANTREL REGISTRY 1\n[A\\\\B]\n", "line 2"},
        {"VANTREL REGISTRY 1\n[A]\n\"n\"\"v\"\n", "line 3"},
        {"VANTREL REGISTRY 1\n[A]\n\"n\"=\"v\" x\n", "line 3"},
        {"VANTREL REGISTRY 1\n[A]\n\"n\"=\"bad \\q\"\n", "line 3"},
    };
    for (const auto& c : cases) {
        com::RegKey root;
        std::string error;
        EXPECT_EQ(com::ParseRegistry(c.text, &root, &error), REGDB_E_DAMAGED) << c.text;
        EXPECT_NE(error.find(c.line), std::string::npos) << c.text << " -> " << error;
    }
    com::RegKey root;
    // CRLF endings, a ';' comment line and blank lines are all accepted, and the error pointer may
    // be null.
    EXPECT_EQ(
        com::ParseRegistry("VANTREL REGISTRY 1\r\n; note\r\n\r\n[A]\r\n@=\"\"\r\n", &root, nullptr),
        S_OK);
    // An absent optional does not equal "", so this also proves that @="" stores a default value.
    EXPECT_EQ(root.Find("A")->defaultValue, "");
}

// Runs 6 processes that add 15 keys each and expects all 90 at the end. Every update reads the
// tree, edits it and writes it back; if two writers read the same state, the later write would
// drop the earlier one's key. Processes are used instead of threads so that the exclusion has to
// hold between processes.
TEST_F(RegistryFile, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 6;
    constexpr int kEach = 15;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kEach; ++i) {
                const HRESULT hr = com::UpdateRegistry([&](com::RegKey& root) {
                    root.Create("W" + std::to_string(w) + "\\K" + std::to_string(i));
                    return S_OK;
                });
                // _exit ends the child at once, without running the parent's exit handlers or
                // flushing buffers copied by fork. A failed expectation in the child would not
                // reach the parent's test result, so the exit status carries the outcome.
                if (FAILED(hr)) _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // All children are reaped before the registry is read, so no write is still under way.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    com::RegKey root;
    ASSERT_EQ(com::ReadRegistry(&root), S_OK);
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kEach; ++i)
            EXPECT_NE(root.Find("W" + std::to_string(w) + "\\K" + std::to_string(i)), nullptr);
    }
}

// ---- registry scripts ---------------------------------------------------------------------

namespace {

// Registers one class under two ProgIDs and a CLSID key, mixing bare and quoted names. It covers
// the three removal rules: plain keys, NoRemove on the shared CLSID key and ForceRemove on the
// class's own key. Inside quotes, '' stands for one apostrophe and %% for one percent sign, so
// 'it''s 100%%' becomes it's 100%.
const char kScript[] = R"(HKCR
{
	Maker.Ctrl.1 = s 'Ctrl Class'
	{
		CLSID = s '{11111111-2222-3333-4444-555555555555}'
	}
	Maker.Ctrl = s 'Ctrl Class'
	{
		CLSID = s '{11111111-2222-3333-4444-555555555555}'
		CurVer = s 'Maker.Ctrl.1'
	}
	NoRemove CLSID
	{
		ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Ctrl Class'
		{
			ProgID = s 'Maker.Ctrl.1'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			ToolboxBitmap32 = s '%MODULE%, 102'
			'MiscStatus' = s '0'
			{
			    '1' = s '132497'
			}
			'Quote' = s 'it''s 100%%'
		}
	}
}
)";

// The apostrophe in the path is deliberate input: pasted into the script before its quotes are
// parsed, it would end s '%MODULE%' early. A replacement must therefore be taken as literal text.
const com::RgsVariables kVars{{"MODULE", "/usr/lib/it's/libCtrl.so"}};

}  // namespace

TEST(RegistryScript, RegistersKeysValuesAndReplacements) {
    com::RegKey root = com::StandardRegistry();
    std::string error;
    ASSERT_EQ(com::ApplyRegistryScript(kScript, kVars, true, root, &error), S_OK) << error;
    EXPECT_EQ(root.Find("Maker.Ctrl\\CurVer")->defaultValue, "Maker.Ctrl.1");
    const com::RegKey* cls = root.Find("CLSID\\{11111111-2222-3333-4444-555555555555}");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->defaultValue, "Ctrl Class");
    EXPECT_EQ(cls->Find("InprocServer32")->defaultValue, "/usr/lib/it's/libCtrl.so");
    EXPECT_EQ(cls->Find("InprocServer32")->values.at("ThreadingModel"), "Apartment");
    EXPECT_EQ(cls->Find("ToolboxBitmap32")->defaultValue, "/usr/lib/it's/libCtrl.so, 102");
    EXPECT_EQ(cls->Find("MiscStatus\\1")->defaultValue, "132497");
    EXPECT_EQ(cls->Find("Quote")->defaultValue, "it's 100%");
    ASSERT_NE(cls->Find("Programmable"), nullptr);
    // A script key with no '=' part is created without a default value.
    EXPECT_FALSE(cls->Find("Programmable")->defaultValue.has_value());
}

// Comparing whole trees shows that unregistering removes all that registering added and leaves
// other entries in the shared CLSID key alone. One unregistration has to undo two registrations,
// so nothing may pile up on the second run.
TEST(RegistryScript, RegisterThenUnregisterRestoresTheRegistry) {
    com::RegKey root = com::StandardRegistry();
    root.Create("CLSID\\{OTHER}").defaultValue = "someone else's class";
    root.Create("Other.ProgID\\CLSID").defaultValue = "{OTHER}";
    const com::RegKey before = root;
    ASSERT_EQ(com::ApplyRegistryScript(kScript, kVars, true, root, nullptr), S_OK);
    ASSERT_EQ(com::ApplyRegistryScript(kScript, kVars, true, root, nullptr), S_OK);  // twice
    // Without this check the test would also pass if registering did nothing.
    ASSERT_NE(root, before);
    ASSERT_EQ(com::ApplyRegistryScript(kScript, kVars, false, root, nullptr), S_OK);
    EXPECT_EQ(root, before);
    // Unregistering what is not there changes nothing either.
    ASSERT_EQ(com::ApplyRegistryScript(kScript, kVars, false, root, nullptr), S_OK);
    EXPECT_EQ(root, before);
}

// ForceRemove acts in both directions. Registering first deletes the existing key with its
// subkeys, so Stale is gone; unregistering deletes the key even when it holds subkeys that the
// script does not name.
TEST(RegistryScript, ForceRemoveReplacesAndRemovesWhole) {
    com::RegKey root = com::StandardRegistry();
    const char* cls = "CLSID\\{11111111-2222-3333-4444-555555555555}";
    root.Create(std::string(cls) + "\\Stale\\Deep").defaultValue = "left by an old version";
    ASSERT_EQ(com::ApplyRegistryScript(kScript, kVars, true, root, nullptr), S_OK);
    EXPECT_EQ(root.Find(std::string(cls) + "\\Stale"), nullptr);  // replaced whole
    root.Create(std::string(cls) + "\\AddedLater");
    ASSERT_EQ(com::ApplyRegistryScript(kScript, kVars, false, root, nullptr), S_OK);
    EXPECT_EQ(root.Find(cls), nullptr);      // removed whole, extra subkey included
    EXPECT_NE(root.Find("CLSID"), nullptr);  // NoRemove
}

// A plain key goes away on unregistration only if nothing foreign is left in it. Maker.Ctrl loses
// its own CurVer but stays as the parent of Foreign, while Maker.Ctrl.1 has no such subkey and is
// removed.
TEST(RegistryScript, PlainKeyWithForeignSubkeyStays) {
    com::RegKey root = com::StandardRegistry();
    ASSERT_EQ(com::ApplyRegistryScript(kScript, kVars, true, root, nullptr), S_OK);
    root.Create("Maker.Ctrl\\Foreign");
    ASSERT_EQ(com::ApplyRegistryScript(kScript, kVars, false, root, nullptr), S_OK);
    ASSERT_NE(root.Find("Maker.Ctrl\\Foreign"), nullptr);
    EXPECT_EQ(root.Find("Maker.Ctrl\\CurVer"), nullptr);
    EXPECT_EQ(root.Find("Maker.Ctrl.1"), nullptr);
}

TEST(RegistryScript, MalformedScriptNamesItsLineAndChangesNothing) {
    struct Case {
        const char* script;
        const char* line;
    } cases[] = {
        {"HKLM\n{\n}\n", "line 1"},
        {"HKCR\n{\n\tA = s 'x'\n\t{\n\t\tB = s 'y'\n", "line 5"},  // '}' missing
        {"HKCR\n{\n\tA = d '1'\n}\n", "line 3"},                   // only s values
        {"HKCR\n{\n\tA = s 'open\n}\n", "line 3"},                 // unterminated text
        {"HKCR\n{\n\tA\n\t{\n\t\tval = s 'x'\n\t}\n}\n", "line 5"},
        {"HKCR\n{\n\tval V = s 'x'\n}\n", "line 3"},  // value outside a key
        {"HKCR\n{\n\tA = s '%NOPE%'\n}\n", "line 3"},
        {"HKCR\n{\n\tA = \n}\n", "line 4"},
        {"HKCR\n{\n\t'a\\b' = s 'x'\n}\n", "line 3"},
        {"HKCR\n{\n\tA = s 'x' =\n}\n", "line 3"},
    };
    for (const auto& c : cases) {
        com::RegKey root = com::StandardRegistry();
        std::string error;
        EXPECT_EQ(com::ApplyRegistryScript(c.script, kVars, true, root, &error), DISP_E_EXCEPTION)
            << c.script;
        EXPECT_NE(error.find(c.line), std::string::npos) << c.script << " -> " << error;
        // Some scripts fail late: with the closing brace missing, A and B have already been read.
        // The tree must still equal the standard one, so no partial result may reach it.
        EXPECT_EQ(root, com::StandardRegistry()) << c.script;
    }
}
