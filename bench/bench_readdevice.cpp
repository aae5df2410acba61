// Read Device as the user gets it: a mouse click on the main window's Read Device button, through
// the busy status line, the port search and opening, the handshake, the identity, both
// configuration blocks, the session end, the closing, the result on the status line and the
// configuration on the display, until the window has painted it; against a detector paced
// at 115200 baud (offscreen unless QT_QPA_PLATFORM names a display).
//
// Limits: 1.10 x (the wire time of the 310 bytes and the pauses that the protocol prescribes
// for it), and 1.02 x the same read without the window (open, identity, both blocks, session
// end, close through the session the window uses), done in turn with the window's in every
// round so that both see the same machine. The exchanges: the handshake E2 95 answered EA B5 (4
// bytes, one 1.05 ms slot, the 1 ms pauses around its end and 5 ms after connecting), then six
// transactions, each followed by 1 ms: identity A0 00 62 -> 20 bytes, unit select 5F 00 2D -> 2,
// page 80 00 82 -> 131, gas select 50 00 32 -> 2, page 80 00 82 -> 131, session end E3 00 A1 -> 2.
// The detector's record of what it received must be exactly these frames (handshakes repeated
// before the answer folded into one) and the window must show the detector's serial number and a
// green status line before a figure is printed; the exit status is 1 when a check or the limit
// fails.
#include "BenchSupport.h"
#include "DeviceWorkflows.h"
#include "Dialogs.h"
#include "Label3DBorder.h"
#include "Language.h"
#include "Mains.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace bench;

namespace {

// Boxes nobody answers: a Read Device that succeeds asks nothing.
class NoDialogs : public IDialogs {
  public:
    int shown = 0;
    void Message(const QString&, const QString&, Icon) override { ++shown; }
    bool Question(const QString&, const QString&) override {
        ++shown;
        return false;
    }
    std::optional<QString> Input(const QString&, const QString&, const QString&) override {
        ++shown;
        return std::nullopt;
    }
    std::optional<QString> SaveFile(const QString&, const QString&, const QString&, const QString&,
                                    const QString&) override {
        ++shown;
        return std::nullopt;
    }
    std::optional<QString> OpenFile(const QString&, const QString&, const QString&, const QString&,
                                    const QString&) override {
        ++shown;
        return std::nullopt;
    }
    std::optional<std::pair<QString, int>> Font(const QString&, int) override {
        ++shown;
        return std::nullopt;
    }
};

const std::vector<std::string> kFrames = {"E2 95",    "A0 00 62", "5F 00 2D", "80 00 82",
                                          "50 00 32", "80 00 82", "E3 00 A1"};
constexpr int kTransactions = 6;
constexpr int kBytes = 310;

std::string hexOf(const std::vector<uint8_t>& f) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < f.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", f[i]);
        out += buf;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    // The language texts of the source tree, unless the working folder has its own.
    SetInstalledLanguageFolder(QStringLiteral(SGD_SOURCE_DIR "/Language"));
    Bench b(true);
    {
        // For the record: opening and closing the port alone (the search for other holders
        // of the device included).
        std::vector<double> open;
        for (int i = 0; i < 20; ++i) {
            const auto a = Clock::now();
            b.link.ComOpen(b.port);
            b.link.ComClose();
            open.push_back(seconds(a, Clock::now()));
        }
        std::printf("port open and close: median %.3f ms\n", median(open) * 1e3);
        // And the same read without the window, through the session the window uses.
        DeviceSession session(b.link);
        std::vector<double> bare;
        for (int i = 0; i < 20; ++i) {
            RSGDCFG cfg;
            DefaultSGDCFG(cfg);
            const auto a = Clock::now();
            uint8_t status = b.link.OpenUSB(LastComPort, 5.0f);
            if (status == 0) status = session.ReadConfig(cfg);
            b.link.CloseUSB(status);
            if (status == 0) bare.push_back(seconds(a, Clock::now()));
        }
        std::printf("the same read without the window: median %.3f ms of %zu\n", median(bare) * 1e3,
                    bare.size());
    }
    NoDialogs dialogs;
    TMainForm form(dialogs);
    form.show();
    QApplication::processEvents();

    const double wire = kBytes * kByteSeconds;
    const double pauses = 0.00105 + 0.002 + 0.005 + kTransactions * 0.001;
    const double limit = 1.10 * (wire + pauses);
    const QString serial = QString::fromStdString(b.det.identity().serial);
    std::vector<double> took;
    std::vector<double> bareTook; // the same read without the window, in the same rounds
    DeviceSession bareSession(b.link);
    QStringList trace;
    form.Link().OnRead = [&](const QDateTime&, const QString& line) { trace << line; };
    for (int round = 0; round < 20; ++round) {
        {
            RSGDCFG cfg;
            DefaultSGDCFG(cfg);
            const auto a = Clock::now();
            uint8_t status = b.link.OpenUSB(LastComPort, 5.0f);
            if (status == 0) status = bareSession.ReadConfig(cfg);
            b.link.CloseUSB(status);
            if (status != 0) {
                std::printf("FAIL: round %d: the read without the window failed with %d\n",
                            round + 1, status);
                return 1;
            }
            bareTook.push_back(seconds(a, Clock::now()));
        }
        form.UserOptSerialLabel->setText(QString());
        QApplication::processEvents();
        b.det.clearFrames();
        trace.clear();
        const auto a = Clock::now();
        QTest::mouseClick(form.UserOptReadDeviceBtn, Qt::LeftButton);
        QApplication::processEvents(); // the window paints what the action left
        took.push_back(seconds(a, Clock::now()));

        // Handshakes repeated before the answer came are the protocol's own pace: folded.
        std::vector<std::string> frames;
        for (const auto& f : b.det.frames()) {
            const std::string h = hexOf(f);
            if (h == "E2 95" && !frames.empty() && frames.back() == h) continue;
            frames.push_back(h);
        }
        const bool green = form.StatusLabel->palette().color(QPalette::Window) == kStatusGreen;
        if (frames != kFrames || form.UserOptSerialLabel->text() != serial || !green ||
            dialogs.shown != 0) {
            std::printf("FAIL: round %d did not read the device as prescribed:", round + 1);
            for (const auto& f : frames)
                std::printf(" [%s]", f.c_str());
            std::printf(" serial \"%s\", status line %s \"%s\", %d boxes\n",
                        qPrintable(form.UserOptSerialLabel->text()), green ? "green" : "not green",
                        qPrintable(form.StatusLabel->text()), dialogs.shown);
            for (const QString& line : trace)
                std::printf("  %s\n", qPrintable(line));
            return 1;
        }
    }
    std::printf("Read Device: %d transactions, %d bytes on the wire (%.2f ms), %.2f ms of pauses\n",
                kTransactions, kBytes, wire * 1e3, pauses * 1e3);
    const bool withinWire =
        report("window's Read Device (median of 20) against 1.10 x (wire time + pauses)",
               median(took) * 1e3, limit * 1e3, "ms");
    const bool nearBare = report("window's Read Device against 1.02 x the same read without it",
                                 median(took) * 1e3, 1.02 * median(bareTook) * 1e3, "ms");
    return withinWire && nearBare ? 0 : 1;
}
