#pragma once
// Small helpers shared by the test programs.
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Parses "A0 00 62" into bytes.
Bytes hex(const std::string& text);
// Formats bytes as "A0 00 62".
std::string toHex(const Bytes& bytes);
// A fresh empty folder under the system's temporary folder, removed at process exit.
QString freshTempDir();
// Whole file content as bytes (empty when missing).
QByteArray readFile(const QString& path);

} // namespace testsupport
