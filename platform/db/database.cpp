/*
 * Keeps a table of a SQLite file in memory and writes changed rows back to it. Connection takes
 * the file path from its connection text, opens and probes the file, and shares its handle with
 * the record sets opened over it. Recordset copies the rows when it opens, so moving, searching
 * and reading work on that copy. Written fields gather in pending_ until Update turns them into an
 * INSERT or UPDATE and then into snapshot values. Once the connection is closed, its record sets
 * can still be read, but storing a change throws.
 */
#include "platform/db/database.h"

#include "common/text.h"

#include <sqlite3.h>

#include <utility>

namespace db {

// ConnectionStringValue ends a quoted value at the first quote that is not doubled, so doubling is
// the only escape needed: a"b becomes "a""b" and reads back as a"b.
std::string QuoteConnectionValue(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

namespace {

// Works on A to Z alone, so comparisons do not depend on the locale and bytes outside ASCII must
// match exactly.
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

std::string Trim(const std::string& s) {
    return std::string(vantrel::Trim(s, " \t"));
}

// Identifiers reach SQL only after they were found in the schema; quoting them keeps names
// with blanks or keywords working.
std::string QuoteIdentifier(const std::string& name) {
    return QuoteConnectionValue(name);  // the same doubled-quote form
}

// Owns one prepared statement for the length of a scope. Bind the parameters first, then call
// Step, and read columns only after Step has returned true.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        // A failed prepare leaves stmt_ null, so nothing leaks although the destructor does not
        // run after this throw.
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
            SQLITE_OK) {
            throw Error(std::string("database statement failed: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, while the columns of Text and Int64 count from 0. SQLITE_TRANSIENT
    // makes SQLite copy the bytes, so value need not live until Step.
    void BindText(int index, const std::string& value) {
        if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            Fail();
        }
    }
    void BindInt64(int index, long long value) {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail();
    }
    // True while a row is available.
    bool Step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        Fail();
        return false;
    }
    std::string Text(int column) const {
        // The text is fetched before its length, because fetching may convert the stored value and
        // the length must be that of the converted text.
        const unsigned char* p = sqlite3_column_text(stmt_, column);
        if (p == nullptr) return {};
        return std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    long long Int64(int column) const { return sqlite3_column_int64(stmt_, column); }

  private:
    [[noreturn]] void Fail() {
        throw Error(std::string("database statement failed: ") + sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

// Held jointly by a connection and its record sets; the last holder to go closes the database.
// Connection::Close sets db to null for all holders at once, so a record set has to test db before
// using it.
struct Connection::Handle {
    sqlite3* db = nullptr;
    ~Handle() {
        if (db != nullptr) sqlite3_close_v2(db);
    }
};

// Returns the first part whose name matches, so a repeated key yields its first value. With
// A="x;y";B=2 and the key B, the quoted branch steps over the inner semicolon, the walk resumes at
// B and the result is 2.
std::optional<std::string> ConnectionStringValue(const std::string& text, const std::string& key) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t eq = text.find('=', i);
        std::size_t semi = text.find(';', i);
        // In "junk;B=2" the semicolon is at 4 and the equals sign at 6, so the first part is
        // skipped. Without this test the name would be read as "junk;B".
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            if (semi == std::string::npos) break;
            i = semi + 1;  // a part without "=" carries nothing
            continue;
        }
        std::string name = Trim(text.substr(i, eq - i));
        std::size_t v = eq + 1;
        while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
        std::string value;
        std::size_t next;
        if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
            // Inside the quotes a doubled quote character stands for one.
            const char quote = text[v];
            std::size_t close = v + 1;
            while (close < text.size()) {
                if (text[close] == quote) {
                    if (close + 1 < text.size() && text[close + 1] == quote) {
                        value += quote;
                        close += 2;
                        continue;
                    }
                    break;
                }
                value += text[close++];
            }
            // Anything between the closing quote and the next semicolon is ignored. If the closing
            // quote is missing, the value runs to the end of the text and the walk stops.
            next = close < text.size() ? text.find(';', close) : std::string::npos;
        } else {
            next = text.find(';', v);
            value = Trim(text.substr(v, next == std::string::npos ? std::string::npos : next - v));
        }
        if (EqualsIgnoreCase(name, key)) return value;
        if (next == std::string::npos) break;
        i = next + 1;
    }
    return std::nullopt;
}

Connection::Connection() = default;
Connection::~Connection() = default;

void Connection::Open(const std::string& connectionString) {
    connection_string_ = connectionString;
    Open();
}

void Connection::Open() {
    if (handle_) throw Error("the database connection is already open");
    std::optional<std::string> source = ConnectionStringValue(connection_string_, "Data Source");
    if (!source || source->empty()) {
        throw Error("the connection text names no Data Source");
    }
    // Stays local until the file has passed the checks below, so a throw closes the database and
    // leaves this connection closed. SQLite usually hands out a db pointer even when opening
    // fails, and that one needs closing too.
    auto handle = std::make_shared<Handle>();
    // Read-write only: a missing file is an error, never a new empty database.
    int rc = sqlite3_open_v2(source->c_str(), &handle->db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = handle->db != nullptr ? sqlite3_errmsg(handle->db) : sqlite3_errstr(rc);
        throw Error("cannot open the database file '" + *source + "': " + why);
    }
    sqlite3_extended_result_codes(handle->db, 1);
    // The main window and the restore list each hold a connection to the same file.
    sqlite3_busy_timeout(handle->db, 2000);
    // SQLite opens lazily; reading the schema tells a database from any other file.
    if (sqlite3_exec(handle->db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        std::string why = sqlite3_errmsg(handle->db);
        throw Error("cannot open the database file '" + *source + "': " + why);
    }
    handle_ = std::move(handle);
    path_ = *source;
}

void Connection::Close() {
    if (handle_) {
        // Record sets opened over this connection keep the handle but can no longer store.
        sqlite3_close_v2(handle_->db);
        handle_->db = nullptr;
    }
    handle_.reset();
    path_.clear();
}

int Connection::State() const {
    return handle_ ? kStateOpen : kStateClosed;
}

namespace {

// The table's name as the schema spells it and its columns; nothing when there is no such table.
std::optional<std::pair<std::string, std::vector<std::string>>> ReadTable(sqlite3* db,
                                                                          const std::string& table) {
    std::string tableName;
    {
        // Returns the name as the schema spells it, so that later SQL uses that spelling. Views
        // are not found, since only the type 'table' is asked for.
        Statement st(db,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                     "COLLATE NOCASE");
        st.BindText(1, table);
        if (!st.Step()) return std::nullopt;
        tableName = st.Text(0);
    }
    std::vector<std::string> columns;
    {
        Statement st(db, "SELECT name FROM pragma_table_info(?1)");
        st.BindText(1, tableName);
        while (st.Step()) columns.push_back(st.Text(0));
    }
    return std::make_pair(std::move(tableName), std::move(columns));
}

}  // namespace

std::vector<std::string> Connection::TableColumns(const std::string& table) const {
    if (!handle_) throw Error("the database connection is closed");
    auto found = ReadTable(handle_->db, table);
    return found ? std::move(found->second) : std::vector<std::string>{};
}

Recordset::Recordset() = default;
Recordset::~Recordset() = default;

// Collects everything in local variables and sets the members last, so a throw on the way leaves
// the record set closed.
void Recordset::Open(const std::string& table, Connection& conn) {
    if (open_) throw Error("the record set is already open");
    if (!conn.handle_) throw Error("the database connection is closed");
    sqlite3* db = conn.handle_->db;

    auto found = ReadTable(db, table);
    if (!found) throw Error("the database has no table '" + table + "'");
    std::string tableName = std::move(found->first);
    std::vector<std::string> columns = std::move(found->second);
    if (columns.empty()) throw Error("the table '" + table + "' has no columns");

    // The rowid comes first because Update needs it to address the row. Table columns therefore
    // start at result column 1, which is why values are read from i + 1.
    std::string sql = "SELECT rowid";
    for (const std::string& c : columns) sql += ", " + QuoteIdentifier(c);
    sql += " FROM " + QuoteIdentifier(tableName) + " ORDER BY rowid";
    std::vector<Row> rows;
    {
        Statement st(db, sql);
        while (st.Step()) {
            Row row;
            row.rowid = st.Int64(0);
            row.values.reserve(columns.size());
            for (std::size_t i = 0; i < columns.size(); ++i) {
                row.values.push_back(st.Text(static_cast<int>(i) + 1));
            }
            rows.push_back(std::move(row));
        }
    }

    handle_ = conn.handle_;
    table_ = std::move(tableName);
    columns_ = std::move(columns);
    rows_ = std::move(rows);
    pos_ = 0;
    adding_ = false;
    pending_.clear();
    open_ = true;
}

void Recordset::Close() {
    handle_.reset();
    table_.clear();
    columns_.clear();
    rows_.clear();
    pos_ = 0;
    adding_ = false;
    pending_.clear();
    open_ = false;
}

int Recordset::State() const {
    return open_ ? kStateOpen : kStateClosed;
}

void Recordset::RequireOpen() const {
    if (!open_) throw Error("the record set is closed");
}

// A row begun with AddNew counts as current even when the table is empty or pos_ is at the end.
void Recordset::RequireCurrent() const {
    RequireOpen();
    if (!adding_ && pos_ >= rows_.size()) throw Error("the record set has no current row");
}

// pending_ records column numbers but no row, so moving while it holds values would store them in
// a different row.
void Recordset::RequireNoPending(const char* operation) const {
    if (adding_ || !pending_.empty()) {
        throw Error(std::string(operation) + " with changes not stored: call Update first");
    }
}

bool Recordset::Eof() const {
    RequireOpen();
    return !adding_ && pos_ >= rows_.size();
}

bool Recordset::Bof() const {
    RequireOpen();
    return !adding_ && rows_.empty();
}

long Recordset::RecordCount() const {
    RequireOpen();
    return static_cast<long>(rows_.size());
}

void Recordset::MoveFirst() {
    RequireOpen();
    RequireNoPending("MoveFirst");
    pos_ = 0;
}

void Recordset::MoveNext() {
    RequireOpen();
    RequireNoPending("MoveNext");
    // With 3 rows, pos_ may step from 2 to 3, where Eof() is true; the next call throws.
    if (pos_ >= rows_.size()) throw Error("MoveNext past the last row");
    ++pos_;
}

std::size_t Recordset::ColumnIndex(const std::string& column) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (EqualsIgnoreCase(columns_[i], column)) return i;
    }
    throw Error("the table '" + table_ + "' has no column '" + column + "'");
}

// The current row is tested first, so call MoveNext before searching for a further match. After a
// miss, MoveFirst is needed to reach the rows again.
bool Recordset::Find(const std::string& column, const std::string& value) {
    RequireOpen();
    RequireNoPending("Find");
    std::size_t col = ColumnIndex(column);
    for (; pos_ < rows_.size(); ++pos_) {
        if (EqualsIgnoreCase(rows_[pos_].values[col], value)) return true;
    }
    return false;
}

std::string Recordset::Field(const std::string& column) const {
    RequireCurrent();
    std::size_t col = ColumnIndex(column);
    auto it = pending_.find(col);
    if (it != pending_.end()) return it->second;
    if (adding_) return {};
    return rows_[pos_].values[col];
}

void Recordset::SetField(const std::string& column, const std::string& value) {
    RequireCurrent();
    pending_[ColumnIndex(column)] = value;
}

// pos_ is left as it is, so CancelUpdate returns to the row that was current before.
void Recordset::AddNew() {
    RequireOpen();
    RequireNoPending("AddNew");
    adding_ = true;
}

void Recordset::CancelUpdate() {
    RequireOpen();
    adding_ = false;
    pending_.clear();
}

// The snapshot and the pending state change only after SQLite has accepted the statement. After a
// throw the pending values are still there, to be stored again or dropped with CancelUpdate.
void Recordset::Update() {
    RequireCurrent();
    if (!adding_ && pending_.empty()) return;
    sqlite3* db = handle_->db;
    if (db == nullptr) throw Error("the database connection is closed");
    if (adding_) {
        std::string sql = "INSERT INTO " + QuoteIdentifier(table_);
        if (pending_.empty()) {
            sql += " DEFAULT VALUES";
        } else {
            std::string names, params;
            int n = 0;
            // pending_ is ordered by column number, so this loop and the binding loop below visit
            // the entries in the same order. With columns 1 and 3 written, their values are bound
            // to ?1 and ?2.
            for (const auto& [col, value] : pending_) {
                if (n++ > 0) {
                    names += ", ";
                    params += ", ";
                }
                names += QuoteIdentifier(columns_[col]);
                params += "?" + std::to_string(n);
            }
            sql += " (" + names + ") VALUES (" + params + ")";
        }
        Statement st(db, sql);
        int n = 0;
        for (const auto& [col, value] : pending_) st.BindText(++n, value);
        st.Step();
        Row row;
        row.rowid = sqlite3_last_insert_rowid(db);
        row.values.assign(columns_.size(), std::string());
        for (const auto& [col, value] : pending_) row.values[col] = value;
        rows_.push_back(std::move(row));
        pos_ = rows_.size() - 1;
    } else {
        std::string sql = "UPDATE " + QuoteIdentifier(table_) + " SET ";
        int n = 0;
        for (const auto& [col, value] : pending_) {
            if (n++ > 0) sql += ", ";
            sql += QuoteIdentifier(columns_[col]) + " = ?" + std::to_string(n);
        }
        // The rowid takes the number after the values: with two fields written it is ?3.
        sql += " WHERE rowid = ?" + std::to_string(n + 1);
        Statement st(db, sql);
        n = 0;
        for (const auto& [col, value] : pending_) st.BindText(++n, value);
        st.BindInt64(n + 1, rows_[pos_].rowid);
        st.Step();
        // An UPDATE that matches no row still succeeds, so the change count is what shows that the
        // row was deleted since the snapshot.
        if (sqlite3_changes(db) != 1) {
            throw Error("the row to update is no longer in table '" + table_ + "'");
        }
        for (const auto& [col, value] : pending_) rows_[pos_].values[col] = value;
    }
    adding_ = false;
    pending_.clear();
}

}  // namespace db
