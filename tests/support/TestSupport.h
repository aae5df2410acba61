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
// Keeps the test program, its threads and the programs it starts on one processor, chosen
// by the process number so that test programs run side by side spread over the processors.
// The virtual detector then stands still exactly when the link's thread does: a moment the
// machine holds one processor up is a moment the link sees as its own thread held up (and
// gives the detector its time again), as it is with a real detector whose reply waits in
// the cradle's buffer. Without it the virtual detector alone could be held up past a reply
// limit while the link's thread runs on, which no real detector does.
void keepOnOneProcessor();

} // namespace testsupport
