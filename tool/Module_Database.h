// The settings database: data.mdb in the program's folder, table "Data", one row per MAC.
#pragma once

#include <array>
#include <string>

#include "platform/db/database.h"

namespace tool {

// One row of table "Data"; every column is text.
struct DeviceSettingRow {
    std::string MAC;
    std::string DeviceName;
    std::string IP;
    std::string HttpPort;
    std::string SubnetMask;
    std::string Gateway;
    std::string DNS1;
    std::string DNS2;
    std::string DNS3;
    std::string Search;
};

inline constexpr char kSettingsTable[] = "Data";
inline constexpr char kSettingsFile[] = "data.mdb";

// The columns in table order; column k is stored from and restored to txt_camera(k).
inline constexpr std::array<const char*, 10> kSettingColumns = {
    "MAC",     "DeviceName", "IP",   "HttpPort", "SubnetMask",
    "Gateway", "DNS1",       "DNS2", "DNS3",     "Search"};

// The folder that holds the running executable.
std::string ProgramFolder();

// The connection text for the settings file in `folder`.
std::string SettingsConnectionString(const std::string& folder);

// Opens the connection on `folder`/data.mdb; throws db::Error naming the file when it cannot.
void OpenSettingsDatabase(db::Connection& conn, const std::string& folder);

// Re-opens the record set on table "Data", closing it first when it is open.
void OpenDataTable(db::Connection& conn, db::Recordset& rs);

// Stands `rs` on the first row whose MAC equals `mac`, letter case ignored; false (and Eof)
// when there is none.
bool FindSettingRow(db::Recordset& rs, const std::string& mac);

// The current row's columns.
DeviceSettingRow ReadSettingRow(const db::Recordset& rs);

// Leading and trailing spaces removed.
std::string Trim(const std::string& text);
// ASCII letters upper-cased.
std::string UpperCase(std::string text);

}  // namespace tool
