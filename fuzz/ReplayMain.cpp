// Runs a fuzz target's entry point once for every file of the folders (or files) given, as
// libFuzzer does when it replays inputs: the regression cases and the seed corpus of a
// target stay sound in the normal build. A folder that is missing or holds no file fails,
// so cases cannot drop out unnoticed.
#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER|FILE...\n", argv[0]);
        return 2;
    }
    int total = 0;
    for (int a = 1; a < argc; ++a) {
        const QString arg = QFile::decodeName(argv[a]);
        QStringList files;
        if (QFileInfo(arg).isDir()) {
            QDirIterator it(arg, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
            std::sort(files.begin(), files.end());
        } else if (QFileInfo(arg).isFile()) {
            files << arg;
        }
        if (files.isEmpty()) {
            std::fprintf(stderr, "%s: no input files\n", argv[a]);
            return 1;
        }
        for (const QString& name : files) {
            QFile f(name);
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "%s: cannot read\n", qPrintable(name));
                return 1;
            }
            const QByteArray bytes = f.readAll();
            std::fprintf(stderr, "replay %s (%lld bytes)\n", qPrintable(name),
                         static_cast<long long>(bytes.size()));
            // A copy of its own, so a read past the input's end is seen by the sanitizers.
            std::vector<uint8_t> input(bytes.begin(), bytes.end());
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++total;
        }
    }
    std::fprintf(stderr, "%d inputs replayed\n", total);
    return 0;
}
