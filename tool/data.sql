-- The settings database data.mdb: one row per device, every column text.
CREATE TABLE IF NOT EXISTS "Data" (
  "MAC" TEXT,
  "DeviceName" TEXT,
  "IP" TEXT,
  "HttpPort" TEXT,
  "SubnetMask" TEXT,
  "Gateway" TEXT,
  "DNS1" TEXT,
  "DNS2" TEXT,
  "DNS3" TEXT,
  "Search" TEXT
);
