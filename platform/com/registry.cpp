#include "platform/com/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace com {

namespace {

constexpr std::string_view kHeader = "VANTREL REGISTRY 1";

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t p = path.find('\\');
        std::string_view part = path.substr(0, p);
        if (!part.empty()) parts.push_back(part);
        if (p == std::string_view::npos) break;
        path.remove_prefix(p + 1);
    }
    return parts;
}

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Reads a quoted text at s[*i]; advances past it.
bool Unquote(std::string_view s, std::size_t* i, std::string* out) {
    if (*i >= s.size() || s[*i] != '"') return false;
    out->clear();
    for (std::size_t k = *i + 1; k < s.size(); ++k) {
        char c = s[k];
        if (c == '"') {
            *i = k + 1;
            return true;
        }
        if (c == '\\') {
            if (++k >= s.size()) return false;
            c = s[k];
            if (c == 'n') {
                c = '\n';
            } else if (c == 'r') {
                c = '\r';
            } else if (c != '"' && c != '\\') {
                return false;
            }
        }
        *out += c;
    }
    return false;
}

void FormatKey(const RegKey& key, const std::string& path, std::string& out) {
    if (!path.empty()) {
        out += "\n[" + path + "]\n";
        if (key.defaultValue) out += "@=" + Quote(*key.defaultValue) + "\n";
        for (const auto& [name, value] : key.values) out += Quote(name) + "=" + Quote(value) + "\n";
    }
    for (const auto& [name, sub] : key.subkeys)
        FormatKey(sub, path.empty() ? name : path + "\\" + name, out);
}

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == 0) {
        const passwd* pw = getpwuid(getuid());
        home = pw != nullptr ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + "/.config";
}

bool MakeDirs(const std::string& dir) {
    for (std::size_t p = 1; p <= dir.size(); ++p) {
        if (p == dir.size() || dir[p] == '/') {
            const std::string part = dir.substr(0, p);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

std::string DirOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// Holds the registry's lock file locked while it lives.
class FileLock {
  public:
    FileLock(const std::string& path, int op) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        while (flock(fd_, op) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

HRESULT LoadFile(const std::string& path, RegKey* root, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            *root = StandardRegistry();
            return S_OK;
        }
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return REGDB_E_READREGDB;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
            return REGDB_E_READREGDB;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    std::string why;
    const HRESULT hr = ParseRegistry(text, root, &why);
    if (FAILED(hr) && error) *error = "registry file " + path + " is damaged: " + why;
    return hr;
}

// Removes the temporary files "registry.XXXXXX" that writers killed while writing left behind
// (earlier versions wrote to such a file). Runs under the exclusive lock, which every writer
// holds while its temporary file exists, so each one found is stale.
void RemoveStaleTemporaries(const std::string& path) {
    const std::string dir = DirOf(path);
    const std::string prefix = path.substr(dir.size() + 1) + ".";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        const std::string_view name(e->d_name);
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
        bool random = true;
        for (const char c : name.substr(prefix.size()))
            random = random && std::isalnum(static_cast<unsigned char>(c));
        if (random) unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

// Writes the whole text to "registry.new" and renames it over the registry. The name is fixed
// (writers hold the exclusive lock), so a writer killed while writing leaves at most that one
// file, which the next writer overwrites.
HRESULT StoreFile(const std::string& path, const RegKey& root, std::string* error) {
    RemoveStaleTemporaries(path);
    const std::string text = FormatRegistry(root);
    const std::string tmp = path + ".new";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = "cannot create " + tmp + ": " + std::strerror(errno);
        return REGDB_E_WRITEREGDB;
    }
    bool ok = fchmod(fd, 0644) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(tmp.c_str());
        return REGDB_E_WRITEREGDB;
    }
    return S_OK;
}

}  // namespace

bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char x = Lower(a[i]), y = Lower(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

const RegKey* RegKey::Find(std::string_view path) const {
    const RegKey* k = this;
    for (std::string_view part : SplitPath(path)) {
        auto it = k->subkeys.find(part);
        if (it == k->subkeys.end()) return nullptr;
        k = &it->second;
    }
    return k;
}

RegKey* RegKey::Find(std::string_view path) {
    return const_cast<RegKey*>(static_cast<const RegKey*>(this)->Find(path));
}

RegKey& RegKey::Create(std::string_view path) {
    RegKey* k = this;
    for (std::string_view part : SplitPath(path)) {
        auto it = k->subkeys.find(part);
        if (it == k->subkeys.end()) it = k->subkeys.emplace(std::string(part), RegKey{}).first;
        k = &it->second;
    }
    return *k;
}

bool RegKey::Remove(std::string_view path) {
    const std::vector<std::string_view> parts = SplitPath(path);
    if (parts.empty()) return false;
    RegKey* parent = this;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto it = parent->subkeys.find(parts[i]);
        if (it == parent->subkeys.end()) return false;
        parent = &it->second;
    }
    auto it = parent->subkeys.find(parts.back());
    if (it == parent->subkeys.end()) return false;
    parent->subkeys.erase(it);
    return true;
}

RegKey StandardRegistry() {
    RegKey root;
    root.Create("CLSID");
    root.Create("Interface");
    root.Create("TypeLib");
    return root;
}

std::string RegistryFilePath() {
    return ConfigHome() + "/vantrel/registry";
}

std::string FormatRegistry(const RegKey& root) {
    std::string out(kHeader);
    out += "\n";
    FormatKey(root, "", out);
    return out;
}

HRESULT ParseRegistry(std::string_view text, RegKey* root, std::string* error) {
    RegKey result;
    RegKey* current = nullptr;
    std::size_t lineNo = 0;
    bool sawHeader = false;
    const auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
        return REGDB_E_DAMAGED;
    };
    while (!text.empty()) {
        ++lineNo;
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!sawHeader) {
            if (line != kHeader) return fail("not a registry file");
            sawHeader = true;
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']' || line.size() < 3) return fail("malformed key line");
            const std::string_view path = line.substr(1, line.size() - 2);
            if (path.front() == '\\' || path.back() == '\\' ||
                path.find("\\\\") != std::string_view::npos)
                return fail("malformed key path");
            current = &result.Create(path);
            continue;
        }
        if (current == nullptr) return fail("value outside a key");
        std::string name;
        std::string value;
        std::size_t i = 0;
        const bool isDefault = line[0] == '@';
        if (isDefault) {
            i = 1;
        } else if (!Unquote(line, &i, &name)) {
            return fail("malformed value name");
        }
        if (i >= line.size() || line[i] != '=') return fail("'=' expected");
        ++i;
        if (!Unquote(line, &i, &value) || i != line.size()) return fail("malformed value");
        if (isDefault) {
            current->defaultValue = value;
        } else {
            current->values[name] = value;
        }
    }
    if (!sawHeader) return fail("empty file");
    *root = std::move(result);
    return S_OK;
}

HRESULT ReadRegistry(RegKey* root, std::string* error) {
    const std::string path = RegistryFilePath();
    if (!MakeDirs(DirOf(path))) {
        if (error) *error = "cannot create " + DirOf(path);
        return REGDB_E_READREGDB;
    }
    FileLock lock(path + ".lock", LOCK_SH);
    if (!lock.ok()) {
        if (error) *error = "cannot lock " + path;
        return REGDB_E_READREGDB;
    }
    return LoadFile(path, root, error);
}

HRESULT UpdateRegistry(const std::function<HRESULT(RegKey& root)>& edit, std::string* error) {
    const std::string path = RegistryFilePath();
    if (!MakeDirs(DirOf(path))) {
        if (error) *error = "cannot create " + DirOf(path);
        return REGDB_E_WRITEREGDB;
    }
    FileLock lock(path + ".lock", LOCK_EX);
    if (!lock.ok()) {
        if (error) *error = "cannot lock " + path;
        return REGDB_E_WRITEREGDB;
    }
    RegKey root;
    HRESULT hr = LoadFile(path, &root, error);
    if (FAILED(hr)) return hr;
    hr = edit(root);
    if (FAILED(hr)) return hr;
    const HRESULT stored = StoreFile(path, root, error);
    return FAILED(stored) ? stored : hr;
}

std::optional<std::string> RegistryDefaultValue(const RegKey& root, std::string_view path) {
    const RegKey* k = root.Find(path);
    if (k == nullptr) return std::nullopt;
    return k->defaultValue;
}

}  // namespace com
