/*
 * Locates, opens and searches the settings database for the windows that use it. The connection
 * comes first: the folder becomes a connection string, and the opened file must hold the expected
 * table and columns. OpenDataTable then opens a record set on that connection, FindSettingRow
 * moves it to a device's row, and the fields are read from that current row.
 */
#include "tool/Module_Database.h"

#include "common/text.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace tool {

std::string ProgramFolder() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // A program directly under the root, such as "/app", has its slash at position 0, where substr
    // would give an empty folder instead of "/".
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string SettingsConnectionString(const std::string& folder) {
    std::string file = folder;
    if (file.empty() || file.back() != '/') file += '/';
    file += kSettingsFile;
    // Quoted, so that a ";" or a quote in the folder's name stays in the path.
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + db::QuoteConnectionValue(file) +
           ";Persist Security Info=False;Jet OLEDB:Database Password=";
}

void OpenSettingsDatabase(db::Connection& conn, const std::string& folder) {
    conn.SetConnectionString(SettingsConnectionString(folder));
    conn.Open();
    // A database without the table or its columns would take every save without a word: it
    // fails here like a file that is not a database.
    const std::vector<std::string> columns = conn.TableColumns(kSettingsTable);
    std::string missing;
    if (columns.empty()) {
        missing = std::string("table '") + kSettingsTable + "'";
    } else {
        for (const char* wanted : kSettingColumns) {
            bool found = false;
            // Names are compared without regard to letter case, so a column "mac" satisfies "MAC".
            for (const std::string& c : columns) found = found || UpperCase(c) == UpperCase(wanted);
            // Collects every missing name for one message: without the last two columns the text
            // becomes "DNS3, Search".
            if (!found) missing += std::string(missing.empty() ? "" : ", ") + wanted;
        }
        if (!missing.empty())
            missing = "columns " + missing + " in table '" + kSettingsTable + "'";
    }
    if (!missing.empty()) {
        const std::string path = conn.DataSource();
        // Closed before the throw, so the caller is not left with an open connection to a database
        // it cannot use.
        conn.Close();
        throw db::Error("the settings database '" + path + "' has no " + missing);
    }
}

void OpenDataTable(db::Connection& conn, db::Recordset& rs) {
    if (rs.State() != db::kStateClosed) rs.Close();
    rs.Open(kSettingsTable, conn);
}

bool FindSettingRow(db::Recordset& rs, const std::string& mac) {
    // An empty table has no first row to move to, so it is answered before MoveFirst.
    if (rs.RecordCount() == 0) return false;
    rs.MoveFirst();
    return rs.Find("MAC", mac);
}

DeviceSettingRow ReadSettingRow(const db::Recordset& rs) {
    DeviceSettingRow row;
    row.MAC = rs.Field("MAC");
    row.DeviceName = rs.Field("DeviceName");
    row.IP = rs.Field("IP");
    row.HttpPort = rs.Field("HttpPort");
    row.SubnetMask = rs.Field("SubnetMask");
    row.Gateway = rs.Field("Gateway");
    row.DNS1 = rs.Field("DNS1");
    row.DNS2 = rs.Field("DNS2");
    row.DNS3 = rs.Field("DNS3");
    row.Search = rs.Field("Search");
    return row;
}

std::string Trim(const std::string& text) {
    return std::string(vantrel::Trim(text, " "));
}

std::string UpperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace tool
