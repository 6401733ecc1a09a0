#include "platform/com/rgs.h"

#include <memory>
#include <vector>

#include "platform/com/text.h"

namespace com {

namespace {

enum class Tok { Word, Quoted, Open, Close, Equals, End };

struct Token {
    Tok kind;
    std::string text;
    int line;
};

enum class Flag { None, NoRemove, ForceRemove };

struct Node {
    bool isValue = false;  // `val Name = s 'text'`
    Flag flag = Flag::None;
    std::string name;
    bool hasValue = false;
    std::string value;
    std::vector<Node> children;
};

class ScriptError {
  public:
    ScriptError(int line, std::string why) : line_(line), why_(std::move(why)) {}
    std::string Message() const { return "line " + std::to_string(line_) + ": " + why_; }

  private:
    int line_;
    std::string why_;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A brace stands alone; one that begins a word ("{6F1C...}") is part of a key name.
bool IsBraceAt(std::string_view s, std::size_t i) {
    return i + 1 >= s.size() || IsSpace(s[i + 1]) || s[i + 1] == '{' || s[i + 1] == '}';
}

std::string Substitute(const std::string& text, int line, const RgsVariables& vars) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find('%', i + 1);
        if (end == std::string::npos) throw ScriptError(line, "unterminated %name%");
        const std::string name = text.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out += '%';  // %% is a percent sign
        } else {
            auto it = vars.find(name);
            if (it == vars.end()) throw ScriptError(line, "unknown replacement %" + name + "%");
            out += it->second;
        }
        i = end;
    }
    return out;
}

std::vector<Token> Tokenize(std::string_view s, const RgsVariables& vars) {
    std::vector<Token> out;
    int line = 1;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (IsSpace(c)) {
            if (c == '\n') ++line;
            ++i;
        } else if (c == '=' || ((c == '{' || c == '}') && IsBraceAt(s, i))) {
            out.push_back({c == '{' ? Tok::Open : c == '}' ? Tok::Close : Tok::Equals, {}, line});
            ++i;
        } else if (c == '\'') {
            const int start = line;
            std::string text;
            ++i;
            for (;;) {
                if (i >= s.size()) throw ScriptError(start, "unterminated quoted text");
                if (s[i] == '\'') {
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        text += '\'';  // '' stands for one quote
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (s[i] == '\n') ++line;
                text += s[i++];
            }
            out.push_back({Tok::Quoted, Substitute(text, start, vars), start});
        } else {
            std::string text;
            while (i < s.size() && !IsSpace(s[i]) && s[i] != '=' && s[i] != '\'') text += s[i++];
            out.push_back({Tok::Word, Substitute(text, line, vars), line});
        }
    }
    out.push_back({Tok::End, {}, out.empty() ? line : out.back().line});
    return out;
}

std::string Describe(const Token& t) {
    switch (t.kind) {
        case Tok::Open:
            return "'{'";
        case Tok::Equals:
            return "'='";
        default:
            return "'" + t.text + "'";
    }
}

class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    std::vector<Node> Script() {
        std::vector<Node> roots;
        while (Peek().kind != Tok::End) {
            const Token& root = Next();
            if (root.kind != Tok::Word ||
                !(EqualsNoCase(root.text, "HKCR") || EqualsNoCase(root.text, "HKEY_CLASSES_ROOT")))
                throw ScriptError(root.line, "HKCR expected");
            Expect(Tok::Open, "'{' expected after " + root.text);
            Node node;
            node.flag = Flag::NoRemove;
            node.children = Block(false);
            roots.push_back(std::move(node));
        }
        return roots;
    }

  private:
    const Token& Peek() const { return t_[pos_]; }
    const Token& Next() {
        const Token& t = t_[pos_];
        if (t.kind != Tok::End) ++pos_;
        return t;
    }
    void Expect(Tok kind, const std::string& what) {
        if (Peek().kind != kind) throw ScriptError(Peek().line, what);
        Next();
    }
    bool IsName(const Token& t) const { return t.kind == Tok::Word || t.kind == Tok::Quoted; }

    std::string Name(const char* what) {
        const Token& t = Next();
        if (!IsName(t)) throw ScriptError(t.line, std::string(what) + " expected");
        if (t.text.empty() || t.text.find_first_of("\\\n\r") != std::string::npos)
            throw ScriptError(t.line, "invalid name '" + t.text + "'");
        return t.text;
    }

    // `= s 'text'`
    std::string StringValue() {
        Expect(Tok::Equals, "'=' expected");
        const Token& type = Next();
        if (type.kind != Tok::Word || !EqualsNoCase(type.text, "s"))
            throw ScriptError(type.line, "only string values (s) are supported");
        const Token& v = Next();
        if (!IsName(v)) throw ScriptError(v.line, "value text expected");
        return v.text;
    }

    // Statements up to the closing brace (which is consumed).
    std::vector<Node> Block(bool allowValues) {
        std::vector<Node> nodes;
        for (;;) {
            const Token& t = Peek();
            if (t.kind == Tok::Close) {
                Next();
                return nodes;
            }
            if (t.kind == Tok::End) throw ScriptError(t.line, "'}' missing");
            if (!IsName(t)) throw ScriptError(t.line, "key name expected");
            Node node;
            if (t.kind == Tok::Word && EqualsNoCase(t.text, "val")) {
                if (!allowValues) throw ScriptError(t.line, "value outside a key");
                Next();
                node.isValue = true;
                node.name = Name("value name");
                node.value = StringValue();
                node.hasValue = true;
                nodes.push_back(std::move(node));
                continue;
            }
            if (t.kind == Tok::Word && EqualsNoCase(t.text, "NoRemove")) {
                node.flag = Flag::NoRemove;
                Next();
            } else if (t.kind == Tok::Word && EqualsNoCase(t.text, "ForceRemove")) {
                node.flag = Flag::ForceRemove;
                Next();
            }
            node.name = Name("key name");
            if (Peek().kind == Tok::Equals) {
                node.value = StringValue();
                node.hasValue = true;
            }
            if (Peek().kind == Tok::Open) {
                Next();
                node.children = Block(true);
            } else if (IsName(Peek()) || Peek().kind == Tok::Close) {
                // next statement or end of block
            } else {
                throw ScriptError(Peek().line, "unexpected " + Describe(Peek()));
            }
            nodes.push_back(std::move(node));
        }
    }

    std::vector<Token> t_;
    std::size_t pos_ = 0;
};

void Register(const Node& node, RegKey& parent) {
    if (node.isValue) {
        parent.values[node.name] = node.value;
        return;
    }
    if (node.flag == Flag::ForceRemove) parent.subkeys.erase(node.name);
    RegKey& key = parent.Create(node.name);
    if (node.hasValue) key.defaultValue = node.value;
    for (const Node& c : node.children) Register(c, key);
}

void Unregister(const Node& node, RegKey& parent) {
    if (node.isValue) {
        parent.values.erase(node.name);
        return;
    }
    auto it = parent.subkeys.find(node.name);
    if (it == parent.subkeys.end()) return;
    if (node.flag == Flag::ForceRemove) {
        parent.subkeys.erase(it);
        return;
    }
    for (const Node& c : node.children) Unregister(c, it->second);
    if (node.flag == Flag::None && it->second.subkeys.empty()) parent.subkeys.erase(it);
}

}  // namespace

HRESULT ApplyRegistryScript(std::string_view script, const RgsVariables& variables,
                            bool registering, RegKey& root, std::string* error) {
    std::vector<Node> roots;
    try {
        roots = Parser(Tokenize(script, variables)).Script();
    } catch (const ScriptError& e) {
        if (error) *error = "registry script " + e.Message();
        return DISP_E_EXCEPTION;
    }
    for (const Node& r : roots) {
        for (const Node& c : r.children) {
            if (registering) {
                Register(c, root);
            } else {
                Unregister(c, root);
            }
        }
    }
    return S_OK;
}

}  // namespace com
