// sgdtool and the start-up text: write-config logo=TEXT on the wire, read-config showing it
// back, a profile's logo after the settings, texts refused before any port is opened, and a
// detector that keeps another text.
#include "SgdtoolRun.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QFile>
#include <gtest/gtest.h>

using testsupport::toHex;

namespace {

using Result = testsupport::ToolResult;

class StartTextTool : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(det.start()); }
    void TearDown() override { det.stop(); }

    Result run(QStringList args) {
        args.prepend(QStringLiteral("--no-record"));
        args.prepend(QString::fromStdString(det.slavePath()));
        args.prepend(QStringLiteral("--port"));
        return testsupport::runSgdtool(args, configHome, QString(), 30000);
    }
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const auto& f : det.frames())
            out.push_back(toHex(f));
        return out;
    }
    // The frames from the first one starting with `code` on.
    std::vector<std::string> framesFrom(const std::string& code) const {
        const auto all = frames();
        auto it = std::find_if(all.begin(), all.end(),
                               [&](const std::string& f) { return f.rfind(code, 0) == 0; });
        return {it, all.end()};
    }
    static bool has(const QString& out, const QString& line) {
        return out.split(QLatin1Char('\n')).contains(line);
    }

    sim::VirtualDetector det;
    QString configHome = testsupport::freshTempDir();
};

} // namespace

TEST_F(StartTextTool, WrittenOnTheWireAndReadBack) {
    const Result w = run({QStringLiteral("write-config"), QStringLiteral("logo=ACME")});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    EXPECT_TRUE(has(w.out, QStringLiteral("logo=ACME"))) << w.out.toStdString();
    // 72 00, then the raw frame of "ACME" and twelve zero bytes with its checksum, then the
    // unit block read back; the settings are not written again.
    EXPECT_EQ(
        framesFrom("72"),
        (std::vector<std::string>{"72 00 10", "41 43 4D 45 00 00 00 00 00 00 00 00 00 00 00 00 39",
                                  "5F 00 2D", "80 00 82", "E3 00 A1"}));
    for (const std::string& f : frames())
        EXPECT_NE(f.rfind("91", 0), 0u) << "no block write: " << f;

    const Result r = run({QStringLiteral("read-config")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(has(r.out, QStringLiteral("logo=ACME"))) << r.out.toStdString();
    EXPECT_TRUE(has(r.out, QStringLiteral("unit.mLogo=41 43 4D 45 00 00 00 00 00 00 00 00 00 00 "
                                          "00 00")));
}

TEST_F(StartTextTool, RefusedTextsWriteNothing) {
    for (const char* text : {"logo=ABCDEFGHIJKLMNOPQ", "logo=5 \xE2\x82\xAC", "logo=A\tB"}) {
        SCOPED_TRACE(text);
        det.clearFrames();
        const Result r = run({QStringLiteral("write-config"), QString::fromUtf8(text)});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("logo must"))) << r.err.toStdString();
        EXPECT_TRUE(det.frames().empty()) << "no port was opened";
    }
    // Sixteen characters and Latin-1 letters are fine.
    const Result r =
        run({QStringLiteral("write-config"), QString::fromUtf8("logo=Café ABCDEFGHIJK")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto unit = det.unitBlock();
    EXPECT_EQ(toHex({unit.begin() + 67, unit.begin() + 83}),
              "43 61 66 E9 20 41 42 43 44 45 46 47 48 49 4A 4B");
}

TEST_F(StartTextTool, ProfileLogoAfterTheSettingsAndAMismatch) {
    const QString profile = testsupport::freshTempDir() + QStringLiteral("/p.ini");
    QFile f(profile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[PROFILE]\nhighAlarm=20.0\nlogo=KESTRA\n");
    f.close();
    Result r = run({QStringLiteral("write-config"), QStringLiteral("--profile"), profile});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(has(r.out, QStringLiteral("verified=ok")));
    EXPECT_TRUE(has(r.out, QStringLiteral("logo=KESTRA")));
    const auto all = frames();
    const auto logo = std::find(all.begin(), all.end(), "72 00 10");
    ASSERT_NE(logo, all.end());
    EXPECT_NE(std::find_if(all.begin(), logo, [](const std::string& s) { return s[0] == '9'; }),
              logo)
        << "the settings are written first";

    // A detector that keeps another text: exit 196 and both texts named.
    det.setWrongStoreFault(sim::WrongStoreFault{false, 67, 0x02, 1});
    r = run({QStringLiteral("write-config"), QStringLiteral("logo=ACME")});
    EXPECT_EQ(r.exitCode, 196);
    EXPECT_TRUE(r.err.contains(QStringLiteral("logo: written \"ACME\", read \"CCME\"")))
        << r.err.toStdString();
    EXPECT_FALSE(has(r.out, QStringLiteral("logo=ACME")));
}
