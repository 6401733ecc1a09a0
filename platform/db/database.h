// Settings database access on SQLite: a connection opened from a connection text and a static
// snapshot record set over one table.
//
//   db::Connection conn;
//   conn.SetConnectionString("Provider=...;Data Source=/opt/vantrel/data.mdb;...");
//   conn.Open();                       // throws db::Error; never creates the file
//   db::Recordset rs;
//   rs.Open("Data", conn);             // every row read now, in rowid order, first row current
//   if (!rs.Eof() && rs.Find("MAC", "00-1a-2b-3c-4d-5e")) std::string n = rs.Field("DeviceName");
//   rs.AddNew(); rs.SetField("MAC", "..."); rs.Update();   // insert
//   rs.SetField("IP", "..."); rs.Update();                   // update of the current row
//
// Table and column names are checked against the database schema before they are used in a
// statement; every value is bound as a parameter. All fields are read and written as text; a
// NULL value reads as "". Objects are for one thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace db {

// Any failure of the database layer: file missing or not a database, unknown table or column,
// an operation not allowed in the object's state, a statement that SQLite refused.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Values of State().
enum : int { kStateClosed = 0, kStateOpen = 1 };

// Value of the key `key` (case ignored) in a "Key=Value;Key=Value" text, or nullopt when absent.
// Blanks around keys and values are dropped; a value may be quoted with " or ', and inside the
// quotes a doubled quote character stands for one (QuoteConnectionValue writes that form).
std::optional<std::string> ConnectionStringValue(const std::string& text, const std::string& key);
// The value in double quotes, a '"' in it doubled, so that ";" or quotes in it stay in the value.
std::string QuoteConnectionValue(const std::string& value);

class Connection {
  public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void SetConnectionString(const std::string& text) { connection_string_ = text; }
    const std::string& ConnectionString() const { return connection_string_; }

    // Opens the file named by the "Data Source" of the connection text, read-write. A missing
    // file, a file that is not a database or an open connection throws Error.
    void Open();
    void Open(const std::string& connectionString);
    void Close();
    int State() const;

    // The open file's path ("" when closed).
    const std::string& DataSource() const { return path_; }

    // Column names of `table` (name case ignored), in table order; empty when the database has
    // no such table. Throws Error when the connection is closed.
    std::vector<std::string> TableColumns(const std::string& table) const;

  private:
    friend class Recordset;
    struct Handle;
    std::shared_ptr<Handle> handle_;
    std::string connection_string_;
    std::string path_;
};

class Recordset {
  public:
    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // Reads every row of `table` over `conn` and stands on the first row (Eof() at once when
    // the table is empty). Throws Error for an unknown table, a closed connection, or when
    // this record set is already open.
    void Open(const std::string& table, Connection& conn);
    // Drops the snapshot and any change not yet stored with Update.
    void Close();
    int State() const;

    bool Eof() const;
    bool Bof() const;
    long RecordCount() const;

    void MoveFirst();
    // Throws Error when already past the last row.
    void MoveNext();

    // Searches forwards, starting with the current row, for the first row whose `column`
    // equals `value`, letter case ignored (ASCII). Found: stands on it and returns true. Not
    // found: Eof() becomes true and false is returned.
    bool Find(const std::string& column, const std::string& value);

    // Column value of the current row (the pending value when written since the last Update).
    std::string Field(const std::string& column) const;
    void SetField(const std::string& column, const std::string& value);

    // Starts a new row (all fields empty) that becomes the current row; Update inserts it.
    void AddNew();
    // Stores the pending row: a new row is inserted and stays current (RecordCount grows by
    // one); a changed row is updated by its rowid. Only fields written are stored.
    void Update();
    // Drops the pending changes (and a new row begun with AddNew).
    void CancelUpdate();

    // Column names of the open table, in table order.
    const std::vector<std::string>& Columns() const { return columns_; }

  private:
    struct Row {
        long long rowid = 0;
        std::vector<std::string> values;
    };
    void RequireOpen() const;
    void RequireCurrent() const;
    void RequireNoPending(const char* operation) const;
    std::size_t ColumnIndex(const std::string& column) const;

    std::shared_ptr<Connection::Handle> handle_;
    std::string table_;
    std::vector<std::string> columns_;
    std::vector<Row> rows_;
    std::size_t pos_ = 0;  // == rows_.size() at EOF
    bool open_ = false;
    bool adding_ = false;  // AddNew pending; pending_ holds its values
    std::map<std::size_t, std::string> pending_;
};

}  // namespace db
