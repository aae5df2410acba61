// sgdsim: the virtual detector as a program. Prints the pty slave path as its first line
// of output and serves until SIGINT or SIGTERM. The detector can be taken off the cradle and
// another placed: commands on standard input, or SIGUSR1 and SIGUSR2.

#include "DataLogImage.h"
#include "Version.h"
#include "VirtualDetector.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Parses text as a whole number in the given base and accepts it only inside the inclusive range
// lo to hi; text that does not convert and values outside both give no value, so callers test one
// optional for either failure.
std::optional<long long> parseInt(const QString& text, long long lo, long long hi, int base = 10) {
    bool ok = false;
    const long long v = text.toLongLong(&ok, base);
    if (!ok || v < lo || v > hi) return std::nullopt;
    return v;
}

// Turns hexadecimal text into bytes two digits at a time after dropping every space, so "EB B6"
// and "EBB6" both give {0xEB, 0xB6}; a pair that is not a hex byte fails the whole string, and
// empty text gives an empty vector rather than a failure.
std::optional<std::vector<uint8_t>> parseHexBytes(QString text) {
    text.remove(QLatin1Char(' '));
    // Checked after the spaces are gone, so "E B" counts as two digits and passes, while "EBB" is
    // refused.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (qsizetype i = 0; i < text.size(); i += 2) {
        auto b = parseInt(text.mid(i, 2), 0, 255, 16);
        if (!b) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(*b));
    }
    return bytes;
}

// CMD:KIND[:ARG[:TIMES]], CMD in hexadecimal.
bool parseFault(const QString& text, uint8_t& command, sim::Fault& fault, QString& error) {
    // Code, kind, optional argument and optional count: "80:delay:500:2" splits into four parts,
    // and a fifth colon makes the parse fail here.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 4) {
        error = QStringLiteral("expected CMD:KIND[:ARG[:TIMES]]");
        return false;
    }
    QString cmd = parts[0];
    // An optional 0x or 0X prefix is stripped, so "0xE2" and "E2" give the same code.
    if (cmd.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) cmd = cmd.mid(2);
    // More than two digits are refused before parsing, so "0080" fails even though its value would
    // fit a byte.
    const auto code = cmd.size() <= 2 ? parseInt(cmd, 0, 255, 16) : std::nullopt;
    if (!code) {
        error = QStringLiteral("the command code must be one hexadecimal byte");
        return false;
    }
    command = static_cast<uint8_t>(*code);
    // Lower-cased so kind names match in any case; parts[1] keeps the given spelling for the
    // unknown-kind message.
    const QString kind = parts[1].toLower();
    const QString arg = parts.size() > 2 ? parts[2] : QString();
    using sim::FaultKind;
    static const std::pair<const char*, FaultKind> kinds[] = {
        {"silence", FaultKind::Silence},     {"refuse", FaultKind::Refuse},
        {"wrongcode", FaultKind::WrongCode}, {"badchecksum", FaultKind::BadChecksum},
        {"short", FaultKind::Short},         {"extra", FaultKind::Extra},
        {"delay", FaultKind::Delay},         {"disconnect", FaultKind::Disconnect},
        {"reply", FaultKind::Reply}};
    // None doubles as "not found": the loop below only overwrites it on a match, so an unmatched
    // name leaves None and is reported.
    fault.kind = FaultKind::None;
    for (const auto& [name, k] : kinds)
        if (kind == QLatin1String(name)) fault.kind = k;
    if (fault.kind == FaultKind::None) {
        error = QStringLiteral("unknown fault kind %1").arg(parts[1]);
        return false;
    }
    // Only delay, reply and extra read ARG; every other kind must leave it empty.
    if (fault.kind == FaultKind::Delay) {
        // An empty or missing ARG fails here, so "80:delay" is refused.
        const auto ms = parseInt(arg, 0, 3'600'000);
        if (!ms) {
            error = QStringLiteral("delay needs a time in milliseconds, e.g. 80:delay:500");
            return false;
        }
        fault.delayMs = static_cast<int>(*ms);
    } else if (fault.kind == FaultKind::Reply || fault.kind == FaultKind::Extra) {
        const auto bytes = parseHexBytes(arg);
        // extra accepts an empty byte list ("A0:extra" or "A0:extra:"), while reply needs at least
        // one byte.
        if (!bytes || (fault.kind == FaultKind::Reply && bytes->empty())) {
            error = QStringLiteral("%1 needs hexadecimal bytes, e.g. A0:reply:EBB6").arg(kind);
            return false;
        }
        fault.reply = *bytes;
    } else if (!arg.isEmpty()) {
        error = QStringLiteral("%1 takes no argument").arg(kind);
        return false;
    }
    // Stays -1 without a fourth part; a given TIMES must be 1 or more, so "80:silence:0" is
    // refused.
    fault.times = -1;
    if (parts.size() == 4) {
        const auto times = parseInt(parts[3], 1, 1'000'000'000);
        if (!times) {
            error = QStringLiteral("TIMES must be a positive number");
            return false;
        }
        fault.times = static_cast<int>(*times);
    }
    return true;
}

// ---- Live readings for gas reading runs ----
// MS:READING[:ADC[:STATUS[:ALARM]]] steps separated by commas; STATUS and ALARM in
// hexadecimal. The script starts when the detector starts serving; the last step holds.
bool parseGasScript(const QString& text, std::vector<sim::ReadingStep>& steps, QString& error) {
    // Cleared first, so on success steps holds exactly the parsed items; on failure it keeps the
    // steps parsed before the bad one.
    steps.clear();
    // Empty items are skipped, so a trailing or doubled comma is harmless, and text made only of
    // commas leaves steps empty and fails below.
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList f = item.split(QLatin1Char(':'));
        // ADC, STATUS and ALARM start at 0, so a short step such as "5000:250" fills them with
        // zero; each assignment inside the condition below both parses and tests, and the || chain
        // stops at the first field that fails.
        std::optional<long long> at, reading, adc = 0, status = 0, alarm = 0;
        // For example "0:0,5000:250:1200:01" gives two steps: reading 0 from 0 ms, then reading
        // 250 with ADC 1200 and status 0x01 from 5000 ms.
        if (f.size() < 2 || f.size() > 5 || !(at = parseInt(f[0], 0, 1'000'000'000)) ||
            !(reading = parseInt(f[1], -32768, 32767)) ||
            (f.size() > 2 && !(adc = parseInt(f[2], 0, 65535))) ||
            (f.size() > 3 && !(status = parseInt(f[3], 0, 255, 16))) ||
            (f.size() > 4 && !(alarm = parseInt(f[4], 0, 255, 16)))) {
            error =
                QStringLiteral("bad step %1: expected MS:READING[:ADC[:STATUS[:ALARM]]]").arg(item);
            return false;
        }
        // The casts keep their values because each field was range-checked above to fit its target
        // type.
        steps.push_back({static_cast<int>(*at),
                         {static_cast<int16_t>(*reading), static_cast<uint16_t>(*adc),
                          static_cast<uint8_t>(*status), static_cast<uint8_t>(*alarm)}});
    }
    if (steps.empty()) error = QStringLiteral("no step given");
    return !steps.empty();
}
// ---- end of live readings ----

// ---- gas applied to the sensor
// A concentration in the gas unit, with at most one decimal ("25", "2.5"), as tenths.
std::optional<int16_t> parseConcentration(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    // !(v >= 0) also refuses NaN, which fails every comparison; 3276.7 is the largest value whose
    // tenths, 32767, fit an int16_t; exponent notation is refused outright.
    if (!ok || !(v >= 0) || v > 3276.7 || text.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return std::nullopt;
    const double tenths = v * 10;
    // Refuses more than one decimal: "2.5" gives 25.0 tenths and passes as 25, "2.55" gives 25.5
    // and fails; the tolerance absorbs the binary error of values such as 0.1 times 10.
    if (std::abs(tenths - std::round(tenths)) > 1e-6) return std::nullopt;
    return static_cast<int16_t>(std::lround(tenths));
}

// The gas of --bump-gas, applied each time a detector is placed (and at the start).
struct BumpGas {
    // Concentration in tenths of the gas unit, as parseConcentration returns it; zero until
    // parsed.
    int16_t tenths = 0;
    // The four times in ms, with defaults that match the --bump-gas help text: delay before the
    // gas, rise, hold and fall.
    int delayMs = 3000;
    int riseMs = 2000;
    int holdMs = 10000;
    int fallMs = 3000;
};

// C[:DELAY[:RISE[:HOLD[:FALL]]]], times in milliseconds.
std::optional<BumpGas> parseBumpGas(const QString& text) {
    // split always returns at least one part, so parts[0] exists even for empty text, which then
    // fails as a concentration.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 5) return std::nullopt;
    BumpGas b;
    const auto c = parseConcentration(parts[0]);
    if (!c) return std::nullopt;
    b.tenths = *c;
    // Maps parts 1 to 4 onto the fields in order, so "50:1000:500" gives 500 tenths, delay 1000
    // and rise 500, and keeps hold 10000 and fall 3000.
    int* times[] = {&b.delayMs, &b.riseMs, &b.holdMs, &b.fallMs};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const auto ms = parseInt(parts[i], 0, 3'600'000);
        if (!ms) return std::nullopt;
        *times[i - 1] = static_cast<int>(*ms);
    }
    return b;
}

// Does nothing when no --bump-gas was given; it is called at the start for each cradle and after
// every placement, so each new detector gets the same gas event.
void applyBump(sim::VirtualDetector& detector, const std::optional<BumpGas>& bump) {
    if (bump)
        detector.bumpGas(bump->tenths, bump->delayMs, bump->riseMs, bump->holdMs, bump->fallMs);
}
// ---- end of gas applied to the sensor

// ---- detectors taken away and placed
// The serial number of the next detector: the trailing number counted up, keeping its
// width ("KS12345678" -> "KS12345679", "A9" -> "A10"), a "2" added to a serial without
// one; never longer than the 10 characters a serial has.
std::string nextSerial(const std::string& serial) {
    // start walks back over the trailing digits; if it stays at the size, the serial ends in no
    // digit.
    size_t start = serial.size();
    while (start > 0 && std::isdigit(static_cast<unsigned char>(serial[start - 1])))
        --start;
    // "KS" becomes "KS2"; a 10-character serial without digits loses the added "2" in the cut to
    // 10 characters, so the result equals the input.
    if (start == serial.size()) return (serial + "2").substr(0, 10);
    std::string digits = serial.substr(start);
    int i = static_cast<int>(digits.size()) - 1;
    // Decimal carry from the right: each 9 becomes 0 until a lower digit can be raised, so "129"
    // becomes "130".
    for (; i >= 0 && digits[static_cast<size_t>(i)] == '9'; --i)
        digits[static_cast<size_t>(i)] = '0';
    if (i >= 0)
        ++digits[static_cast<size_t>(i)];
    else
        digits.insert(digits.begin(), '1');
    std::string next = serial.substr(0, start) + digits;
    // When the carry made it longer than 10 characters, the leading ones are cut: "KS99999999"
    // gives "KS100000000" and then "S100000000".
    return next.size() <= 10 ? next : next.substr(next.size() - 10);
}

// One command line from standard input: "away", or "place [SERIAL [PID]]" (the next serial
// and the command line's product when left out), or "status", or "gas C [RISEMS]" and
// "clear [FALLMS]" (gas put on the sensor and taken away). Answers on standard error.
void runCommand(sim::VirtualDetector& detector, const std::string& line,
                const sim::Options& defaults, const std::optional<BumpGas>& bump) {
    // Split on single spaces with empty words dropped, so runs of spaces are ignored; tabs are not
    // separators.
    const QStringList words =
        QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A blank line is ignored without any answer.
    if (words.isEmpty()) return;
    const QString verb = words[0].toLower();
    // "remove" is accepted as well; any extra word makes the line fall through to the
    // unknown-command message.
    if ((verb == QLatin1String("away") || verb == QLatin1String("remove")) && words.size() == 1) {
        detector.takeAway();
        std::cerr << "sgdsim: detector taken away\n";
        return;
    }
    if (verb == QLatin1String("place") && words.size() <= 3) {
        // Starts from the command-line Options, not from the detector that is there, so the
        // product and other settings come from the command line; only the default serial follows
        // the current one.
        sim::Options o = defaults;
        // The default serial counts up from the detector's current identity, e.g. "KS12345678"
        // then "KS12345679".
        o.identity.serial = nextSerial(detector.identity().serial);
        if (words.size() > 1) {
            // On a too-long serial or a bad PID the command returns before anything is placed.
            if (words[1].size() > 10) {
                std::cerr << "sgdsim: a serial number has up to 10 characters\n";
                return;
            }
            o.identity.serial = words[1].toStdString();
        }
        if (words.size() > 2) {
            const auto pid = parseInt(words[2], 0, 255);
            if (!pid) {
                std::cerr << "sgdsim: the product identifier is 0 to 255\n";
                return;
            }
            o.identity.pid = static_cast<uint8_t>(*pid);
        }
        // Placed first, then the bump gas applied, so the gas event runs on the new detector.
        detector.place(o);
        applyBump(detector, bump);
        std::cerr << "sgdsim: detector " << o.identity.serial << " (product " << int(o.identity.pid)
                  << ") placed\n";
        return;
    }
    if (verb == QLatin1String("status") && words.size() == 1) {
        // The identity is read either way but printed only when a detector sits on the cradle.
        const sim::Identity id = detector.identity();
        if (detector.present())
            std::cerr << "sgdsim: detector " << id.serial << " (product " << int(id.pid)
                      << ") on the cradle\n";
        else
            std::cerr << "sgdsim: no detector on the cradle\n";
        return;
    }
    if (verb == QLatin1String("gas") && (words.size() == 2 || words.size() == 3)) {
        const auto c = parseConcentration(words[1]);
        // Without RISEMS the rise is 1000 ms; both branches give an optional, so one test below
        // covers a bad concentration and a bad time.
        const auto rise = words.size() == 3 ? parseInt(words[2], 0, 3'600'000) : 1000;
        if (!c || !rise) {
            std::cerr << "sgdsim: gas takes a concentration (0 to 3276.7, one decimal) and "
                         "a rise time in ms\n";
            return;
        }
        // The concentration goes in tenths: "gas 2.5 500" applies 25 tenths over 500 ms.
        detector.applyGas(*c, static_cast<int>(*rise));
        std::cerr << "sgdsim: gas " << words[1].toStdString() << " applied\n";
        return;
    }
    if (verb == QLatin1String("clear") && words.size() <= 2) {
        // Without FALLMS the fall also takes 1000 ms.
        const auto fall = words.size() == 2 ? parseInt(words[1], 0, 3'600'000) : 1000;
        if (!fall) {
            std::cerr << "sgdsim: clear takes a fall time in ms\n";
            return;
        }
        detector.removeGas(static_cast<int>(*fall));
        std::cerr << "sgdsim: gas taken away\n";
        return;
    }
    // Reached by an unknown verb or by a known verb with the wrong number of words, e.g. "status
    // now".
    std::cerr << "sgdsim: unknown command \"" << line
              << "\" (away, place [SERIAL [PID]], status, gas C [RISEMS], clear [FALLMS])\n";
}

// ---- several cradles
// One command line with --cradles: "away N", "place N [SERIAL [PID]]", "status [N]", N
// counted from 1; a signal's "away" or "place" (no number) is for every cradle. A detector
// placed without a serial number gets the next after the last one given on any cradle, so
// no two detectors share one.
void runCradleCommand(const std::vector<sim::VirtualDetector*>& cradles, const std::string& line,
                      const sim::Options& defaults, std::string& lastSerial,
                      const std::optional<BumpGas>& bump) {
    // words is consumed from the front, first the verb, then the cradle number, leaving only the
    // optional SERIAL and PID.
    QStringList words = QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    const QString verb = words.takeFirst().toLower();
    const bool away = verb == QLatin1String("away") || verb == QLatin1String("remove");
    const bool place = verb == QLatin1String("place");
    const bool status = verb == QLatin1String("status");
    std::vector<size_t> which;
    // A known verb alone means every cradle in order from the first; gas and clear are not known
    // here and fall into the error below.
    if (words.isEmpty() && (away || place || status)) {
        for (size_t i = 0; i < cradles.size(); ++i)
            which.push_back(i);
    } else if (!words.isEmpty()) {
        // The number must be 1 to the cradle count; anything else leaves which empty and reaches
        // the error.
        const auto n = parseInt(words.takeFirst(), 1, static_cast<long long>(cradles.size()));
        if (n) which.push_back(static_cast<size_t>(*n - 1));
    }
    // After the number only place may keep words, at most two, so SERIAL and PID are only possible
    // with a single numbered cradle.
    if (which.empty() || (!place && !words.isEmpty()) || words.size() > 2 ||
        (!away && !place && !status)) {
        std::cerr << "sgdsim: unknown command \"" << line << "\" (away N, place N [SERIAL [PID]], "
                  << "status [N]; N from 1 to " << cradles.size() << ")\n";
        return;
    }
    // Cradles are handled in order, so "place" for all gives each the next serial in turn: after a
    // last serial "KS00000003", three cradles get KS00000004, KS00000005 and KS00000006.
    for (size_t i : which) {
        sim::VirtualDetector& d = *cradles[i];
        const std::string cradle = "sgdsim: cradle " + std::to_string(i + 1) + ": ";
        if (away) {
            d.takeAway();
            std::cerr << cradle << "detector taken away\n";
        } else if (place) {
            sim::Options o = defaults;
            // The default counts from lastSerial, shared by all cradles, not from this cradle's
            // own detector.
            o.identity.serial = nextSerial(lastSerial);
            if (!words.isEmpty()) {
                if (words[0].size() > 10) {
                    std::cerr << "sgdsim: a serial number has up to 10 characters\n";
                    // Returns without placing; words are only present with a single numbered
                    // cradle, so no other cradle is skipped.
                    return;
                }
                o.identity.serial = words[0].toStdString();
            }
            if (words.size() > 1) {
                const auto pid = parseInt(words[1], 0, 255);
                if (!pid) {
                    std::cerr << "sgdsim: the product identifier is 0 to 255\n";
                    return;
                }
                o.identity.pid = static_cast<uint8_t>(*pid);
            }
            // Only a generated serial moves lastSerial on; a serial given in the command leaves
            // the counting where it was.
            if (words.isEmpty()) lastSerial = o.identity.serial;
            d.place(o);
            applyBump(d, bump);
            std::cerr << cradle << "detector " << o.identity.serial << " (product "
                      << int(o.identity.pid) << ") placed\n";
        } else {
            // Each cradle answers for itself, present or empty.
            const sim::Identity id = d.identity();
            if (d.present())
                std::cerr << cradle << "detector " << id.serial << " (product " << int(id.pid)
                          << ") on the cradle\n";
            else
                std::cerr << cradle << "no detector on the cradle\n";
        }
    }
}
// ---- end of several cradles

// Serves until SIGINT or SIGTERM. SIGUSR1 takes the detector away, SIGUSR2 places the next
// one; standard input takes the commands of runCommand, one a line (its end only stops the
// reading). The signals arrive through a signalfd, so one poll waits for both.
void serveUntilStopped(const std::function<void(const std::string&)>& command,
                       const sigset_t& stopSet) {
    // Signals of the set are read from this descriptor as records instead of being delivered;
    // SFD_CLOEXEC keeps it out of any program started by exec.
    const int sfd = signalfd(-1, &stopSet, SFD_CLOEXEC);
    if (sfd < 0) {
        // Without a signalfd the first signal of the set, whichever it is, ends serving; standard
        // input is not read then, and SIGUSR1 or SIGUSR2 also stop.
        int signal = 0;
        sigwait(&stopSet, &signal);
        return;
    }
    // Becomes -1 once standard input has ended and stays so for the rest of serving.
    int in = STDIN_FILENO;
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{sfd, POLLIN, 0}, {in, POLLIN, 0}};
        // With in at -1 only the signal descriptor is polled; the -1 timeout waits without limit.
        // An interrupted poll is retried, any other error ends serving.
        if (poll(fds, in >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            // A read that does not yield one whole record is skipped and the poll repeated.
            if (read(sfd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
            // SIGUSR1 and SIGUSR2 run the same commands as typed "away" and "place"; SIGINT and
            // SIGTERM, the other signals of the set, break the loop.
            if (info.ssi_signo == SIGUSR1)
                command("away");
            else if (info.ssi_signo == SIGUSR2)
                command("place");
            else
                break;
        }
        // Hangup and error states are handled by reading too, so the read below sees the end or
        // the failure.
        if (in >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            char buf[512];
            const ssize_t n = read(in, buf, sizeof buf);
            if (n <= 0) {
                // EINTR and EAGAIN retry; zero and other errors end the input like end-of-file.
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                in = -1; // end of the input: serve on until a signal
                continue;
            }
            pending.append(buf, static_cast<size_t>(n));
            size_t eol;
            // Complete lines are taken out and run in order; a partial line waits in pending for
            // the next read.
            while ((eol = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                // A trailing carriage return is dropped so lines ending in CR LF parse the same as
                // plain ones.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                command(line);
            }
            // Only an unfinished line is left in pending here, so dropping it past 4096 bytes
            // keeps pending bounded.
            if (pending.size() > 4096) pending.clear(); // no line is that long
        }
    }
    // Reached after a stop signal or a failed poll.
    close(sfd);
}
// ---- end of detectors taken away and placed

int usageError(const QString& message) {
    // Usage errors go to standard error with a pointer to --help and return 2, apart from the 1
    // that main returns on runtime failures.
    std::cerr << "sgdsim: " << message.toStdString() << "\n(see sgdsim --help)\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    // Block the stop signals before any thread starts, so that only sigwait() sees them.
    sigset_t stopSignals;
    // The set holds the four signals serveUntilStopped reads: two that stop, and two that take
    // away and place.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    sigaddset(&stopSignals, SIGUSR2);
    // The same set is passed to serveUntilStopped, whose signalfd can only read these signals
    // while they stay blocked.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sgdsim"));
    // The version macro from Version.h is also printed for --version below.
    QCoreApplication::setApplicationVersion(QStringLiteral(SGD_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Virtual gas detector on a pseudo-terminal. Prints the terminal's path as the first\n"
        "line of output, then answers the cradle protocol on it until SIGINT or SIGTERM.\n"
        "Commands on standard input, one a line: \"away\" takes the detector off the cradle,\n"
        "\"place [SERIAL [PID]]\" places another one (by default the next serial number),\n"
        "\"status\" says which one sits there, \"gas C [RISEMS]\" puts gas of C on the\n"
        "sensor, \"clear [FALLMS]\" takes it away. SIGUSR1 is \"away\", SIGUSR2 \"place\"."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The options below only declare names and value placeholders; every value is checked after
    // parsing, by the code further down.
    const QCommandLineOption pidOpt(QStringLiteral("pid"),
                                    QStringLiteral("Product identifier (default 1)."),
                                    QStringLiteral("N"));
    const QCommandLineOption serialOpt(QStringLiteral("serial"),
                                       QStringLiteral("Serial number, up to 10 characters."),
                                       QStringLiteral("TEXT"));
    const QCommandLineOption lifeOpt(
        QStringLiteral("life"), QStringLiteral("Life counter in seconds."), QStringLiteral("N"));
    const QCommandLineOption sensorOpt(QStringLiteral("sensor-type"),
                                       QStringLiteral("Sensor type code (identity and gas block)."),
                                       QStringLiteral("N"));
    const QCommandLineOption faultOpt(
        QStringLiteral("fault"),
        QStringLiteral("Fault for frames starting with CMD (hexadecimal; E2 is the handshake). "
                       "KIND: silence, refuse, wrongcode, badchecksum, short, extra[:HEX], "
                       "delay:MS, disconnect, reply:HEX. TIMES limits it to that many frames. "
                       "May be repeated."),
        QStringLiteral("CMD:KIND[:ARG[:TIMES]]"));
    const QCommandLineOption blockFaultOpt(
        QStringLiteral("fault-block"),
        QStringLiteral("Fault for the data frames of firmware block N (0 to 255) while an "
                       "image is received; KIND and TIMES as for --fault."),
        QStringLiteral("N:KIND[:ARG[:TIMES]]"));
    const QCommandLineOption pacedOpt(
        QStringLiteral("paced"), QStringLiteral("Pace bytes at 115200 baud (86.8 us a byte)."));
    const QCommandLineOption memoryOpt(
        QStringLiteral("memory"), QStringLiteral("Load the memory from FILE (see sim/README.md)."),
        QStringLiteral("FILE"));
    const QCommandLineOption saveOpt(QStringLiteral("save-memory"),
                                     QStringLiteral("Write the memory to FILE when stopped."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption calOpt(
        QStringLiteral("calibration-ms"),
        QStringLiteral("How long a calibration stays in progress (default 3000)."),
        QStringLiteral("N"));
    const QCommandLineOption gasScriptOpt(
        QStringLiteral("gas-script"),
        QStringLiteral("Gas readings over time: steps MS:READING[:ADC[:STATUS[:ALARM]]] separated "
                       "by commas (STATUS and ALARM hexadecimal; 32767 is over range), counted "
                       "from the start; the last step holds."),
        QStringLiteral("STEPS"));
    const QCommandLineOption calDelayOpt(
        QStringLiteral("calibration-start-ms"),
        QStringLiteral("Delay before a calibration shows as in progress (default 0)."),
        QStringLiteral("N"));
    const QCommandLineOption dataLogOpt(
        QStringLiteral("data-log"),
        QStringLiteral("Fill the data flash with a generated log of N records (1 to 98304; "
                       "\"full\": the whole flash) with alarms, over-range readings and "
                       "status flags."),
        QStringLiteral("N|full"));
    // ---- a detector that lives
    const QCommandLineOption livelyOpt(
        QStringLiteral("lively"),
        QStringLiteral("A detector that lives: gas readings with sensor noise and a gas event "
                       "crossing the low and high alarm every four minutes, a battery running "
                       "down, a drifting temperature."));
    const QCommandLineOption livelySeedOpt(QStringLiteral("lively-seed"),
                                           QStringLiteral("Seed of --lively (default 1)."),
                                           QStringLiteral("N"));
    const QCommandLineOption livelySpeedOpt(
        QStringLiteral("lively-speed"),
        QStringLiteral("How many times as fast as the clock --lively runs (default 1)."),
        QStringLiteral("X"));
    for (const auto* o : {&livelyOpt, &livelySeedOpt, &livelySpeedOpt})
        parser.addOption(*o);
    // ---- end of a detector that lives
    for (const auto* o :
         {&pidOpt, &serialOpt, &lifeOpt, &sensorOpt, &faultOpt, &blockFaultOpt, &pacedOpt,
          &memoryOpt, &saveOpt, &calOpt, &gasScriptOpt, &calDelayOpt, &dataLogOpt})
        parser.addOption(*o);

    // Write verification: a configuration write acknowledged but one byte kept otherwise.
    const QCommandLineOption wrongStoreOpt(
        QStringLiteral("wrong-store"),
        QStringLiteral("Acknowledge configuration writes but keep byte OFFSET (0 to 127) of the "
                       "unit or gas block XOR MASK (hexadecimal, default 01)."),
        QStringLiteral("unit|gas:OFFSET[:MASK]"));
    parser.addOption(wrongStoreOpt);
    const QCommandLineOption keepFirmwareOpt(
        QStringLiteral("keep-firmware"),
        QStringLiteral("Acknowledge the firmware execute command but keep running the old "
                       "firmware (its version stays)."));
    parser.addOption(keepFirmwareOpt);
    const QCommandLineOption bumpGasOpt(
        QStringLiteral("bump-gas"),
        QStringLiteral("Gas of C (gas unit, one decimal) on the sensor DELAY ms after the start "
                       "and after each detector is placed (default 3000): it rises over RISE "
                       "ms (2000), stays HOLD ms (10000) and falls over FALL ms (3000)."),
        QStringLiteral("C[:DELAY[:RISE[:HOLD[:FALL]]]]"));
    parser.addOption(bumpGasOpt);
    const QCommandLineOption simDropOpt(
        QStringLiteral("sim-drop"),
        QStringLiteral("Drop the link at the frame N frames after simulation went on (0: the "
                       "next frame)."),
        QStringLiteral("N"));
    parser.addOption(simDropOpt);
    const QCommandLineOption cradlesOpt(
        QStringLiteral("cradles"),
        QStringLiteral("Serve N detectors (1 to 32) on N pseudo-terminals, printed one a line; "
                       "the serial numbers count up from the first. Commands then name the "
                       "cradle: \"away N\", \"place N [SERIAL [PID]]\", \"status [N]\". Faults, "
                       "memory and data log options are for the first cradle."),
        QStringLiteral("N"));
    parser.addOption(cradlesOpt);

    // parse, unlike process, does not exit by itself, so help and version are handled below; an
    // unknown option or a missing value returns code 2.
    if (!parser.parse(QCoreApplication::arguments())) return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("version"))) {
        std::cout << "sgdsim " SGD_VERSION "\n";
        return 0;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::cout << parser.helpText().toStdString();
        return 0;
    }
    // No positional arguments are accepted; the first one is named in the error.
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    sim::Options options;
    // Held as optionals so applyIdentity can put them both on the command-line Options and, later,
    // over the identity a memory file loaded.
    std::optional<long long> pid, life, sensor, calMs;
    if (parser.isSet(pidOpt) && !(pid = parseInt(parser.value(pidOpt), 0, 255)))
        return usageError(QStringLiteral("--pid takes 0 to 255"));
    // The life counter is 32 bits, so the range stops at 0xFFFFFFFF before the cast in
    // applyIdentity.
    if (parser.isSet(lifeOpt) && !(life = parseInt(parser.value(lifeOpt), 0, 0xFFFFFFFFLL)))
        return usageError(QStringLiteral("--life takes 0 to 4294967295"));
    if (parser.isSet(sensorOpt) && !(sensor = parseInt(parser.value(sensorOpt), 0, 255)))
        return usageError(QStringLiteral("--sensor-type takes 0 to 255"));
    if (parser.isSet(calOpt) && !(calMs = parseInt(parser.value(calOpt), 0, 3'600'000)))
        return usageError(QStringLiteral("--calibration-ms takes 0 to 3600000"));
    const std::string serial = parser.value(serialOpt).toStdString();
    if (serial.size() > 10) return usageError(QStringLiteral("--serial takes up to 10 characters"));

    // The serial is only written when --serial was given, so a given empty value still sets an
    // empty serial.
    auto applyIdentity = [&](sim::Identity& id) {
        if (pid) id.pid = static_cast<uint8_t>(*pid);
        if (life) id.life = static_cast<uint32_t>(*life);
        if (sensor) id.sensor = static_cast<uint8_t>(*sensor);
        if (parser.isSet(serialOpt)) id.serial = serial;
    };
    applyIdentity(options.identity);
    // A given sensor type lands both in the identity and in options.sensorType.
    if (sensor) options.sensorType = static_cast<uint8_t>(*sensor);
    options.paced = parser.isSet(pacedOpt);

    // Built from the command-line Options; start() comes later, after every setting below.
    sim::VirtualDetector detector(options);
    if (parser.isSet(memoryOpt)) {
        std::string error;
        if (!detector.loadMemory(parser.value(memoryOpt).toStdString(), &error)) {
            std::cerr << "sgdsim: " << error << '\n';
            return 1;
        }
        // Options given on the command line win over the file.
        sim::Identity id = detector.identity();
        // The file's identity comes first and the command-line values go over it, so a file's
        // serial survives unless --serial is given.
        applyIdentity(id);
        detector.setIdentity(id);
        // The loaded gas block would otherwise keep the file's sensor type, so a given
        // --sensor-type is written into it too.
        if (sensor) {
            auto gas = detector.gasBlock();
            gas[28] = static_cast<uint8_t>(*sensor); // mSensorType
            detector.setGasBlock(gas);
        }
    }
    if (calMs) detector.setCalibrationTimeMs(static_cast<int>(*calMs));
    if (parser.isSet(dataLogOpt)) {
        const QString given = parser.value(dataLogOpt);
        // "full" stands for the whole capacity; a number must lie between 1 and that capacity.
        const auto records = given == QLatin1String("full")
                                 ? std::optional<long long>(sim::kDataLogRecordsFull)
                                 : parseInt(given, 1, sim::kDataLogRecordsFull);
        if (!records) return usageError(QStringLiteral("--data-log takes 1 to 98304 or full"));
        detector.setDataFlash(sim::generatedDataLog(static_cast<size_t>(*records)), 0);
    }
    // --fault may be repeated; each value is parsed and set in order, by command code.
    for (const QString& given : parser.values(faultOpt)) {
        uint8_t command = 0;
        sim::Fault fault;
        QString error;
        if (!parseFault(given, command, fault, error))
            return usageError(QStringLiteral("--fault %1: %2").arg(given, error));
        detector.setFault(command, fault);
    }
    if (parser.isSet(wrongStoreOpt)) {
        const QStringList parts = parser.value(wrongStoreOpt).split(QLatin1Char(':'));
        sim::WrongStoreFault fault;
        // The mode must be exactly "unit" or "gas", in lower case.
        bool ok = parts.size() >= 2 && parts.size() <= 3 &&
                  (parts[0] == QLatin1String("unit") || parts[0] == QLatin1String("gas"));
        // When the form is wrong the offset is not parsed, and the combined test below gives one
        // message for every failure.
        const std::optional<long long> offset = ok ? parseInt(parts[1], 0, 127) : std::nullopt;
        bool maskOk = true;
        // MASK defaults to 01; toUInt accepts any 32-bit value, so the test below bounds it to 01
        // to FF, and zero is refused because an XOR with 0 leaves the byte unchanged.
        const uint mask = parts.size() == 3 ? parts[2].toUInt(&maskOk, 16) : 1u;
        if (!ok || !offset || !maskOk || mask == 0 || mask > 0xFF)
            return usageError(QStringLiteral("--wrong-store takes unit|gas:OFFSET[:MASK] with "
                                             "OFFSET 0 to 127 and MASK 01 to FF"));
        // Any mode other than gas is unit, since only those two passed the check above.
        fault.gasBlock = parts[0] == QLatin1String("gas");
        fault.offset = static_cast<size_t>(*offset);
        fault.mask = static_cast<uint8_t>(mask);
        detector.setWrongStoreFault(fault);
    }
    if (parser.isSet(keepFirmwareOpt)) detector.setKeepFirmwareFault(true);
    for (const QString& given : parser.values(blockFaultOpt)) {
        // Only the first colon splits; everything after it is KIND[:ARG[:TIMES]].
        const int colon = given.indexOf(QLatin1Char(':'));
        bool ok = false;
        // left(-1) gives the whole string when there is no colon; the colon test below rejects
        // that case before the number is used.
        const int block = given.left(colon).toInt(&ok);
        uint8_t command = 0;
        sim::Fault fault;
        QString error;
        if (colon < 0)
            return usageError(QStringLiteral("--fault-block %1: expected N:KIND").arg(given));
        if (!ok || block < 0 || block > 255)
            return usageError(QStringLiteral("--fault-block %1: N must be 0 to 255").arg(given));
        // A fixed code is put in front so parseFault checks KIND, ARG and TIMES the same way as
        // for --fault: "5:delay:200" becomes "91:delay:200", and the parsed command byte is not
        // used afterwards.
        if (!parseFault(QStringLiteral("91") + given.mid(colon), command, fault, error))
            return usageError(QStringLiteral("--fault-block %1: %2").arg(given, error));
        detector.setFirmwareBlockFault(block, fault);
    }

    if (parser.isSet(calDelayOpt)) {
        const auto ms = parseInt(parser.value(calDelayOpt), 0, 1'000'000'000);
        if (!ms) return usageError(QStringLiteral("--calibration-start-ms takes 0 to 1000000000"));
        detector.setCalibrationStartDelayMs(static_cast<int>(*ms));
    }
    // Parsed now, but handed to the detector only after start(), since the script counts its time
    // from the start of serving.
    std::vector<sim::ReadingStep> gasScript;
    if (parser.isSet(gasScriptOpt)) {
        QString error;
        if (!parseGasScript(parser.value(gasScriptOpt), gasScript, error))
            return usageError(QStringLiteral("--gas-script: ") + error);
    }

    std::optional<BumpGas> bumpGas;
    if (parser.isSet(bumpGasOpt) && !(bumpGas = parseBumpGas(parser.value(bumpGasOpt))))
        return usageError(QStringLiteral("--bump-gas takes C[:DELAY[:RISE[:HOLD[:FALL]]]] with C "
                                         "0 to 3276.7 (one decimal) and times 0 to 3600000 ms"));
    if (parser.isSet(simDropOpt)) {
        const auto n = parseInt(parser.value(simDropOpt), 0, 1'000'000);
        if (!n) return usageError(QStringLiteral("--sim-drop takes 0 to 1000000"));
        detector.setSimulationDropFault(static_cast<int>(*n));
    }
    // One cradle by default, so the loop that creates further cradles runs zero times.
    std::optional<long long> cradleCount = 1;
    if (parser.isSet(cradlesOpt) && !(cradleCount = parseInt(parser.value(cradlesOpt), 1, 32)))
        return usageError(QStringLiteral("--cradles takes 1 to 32"));

    // perror adds the text of errno to the message; nothing has gone to standard output yet.
    if (!detector.start()) {
        std::perror("sgdsim: cannot open a pseudo-terminal");
        return 1;
    }
    if (!gasScript.empty()) detector.setReadingScript(0, gasScript);
    // The lively model (seed, speed), for every cradle.
    std::optional<std::pair<uint32_t, double>> lively;
    // Any of the three options turns the lively model on; the seed defaults to 1 and the speed to
    // 1.0.
    if (parser.isSet(livelyOpt) || parser.isSet(livelySeedOpt) || parser.isSet(livelySpeedOpt)) {
        const auto seed = parser.isSet(livelySeedOpt)
                              ? parseInt(parser.value(livelySeedOpt), 0, 0xFFFFFFFFLL)
                              : std::optional<long long>(1);
        bool speedOk = true;
        const double speed =
            parser.isSet(livelySpeedOpt) ? parser.value(livelySpeedOpt).toDouble(&speedOk) : 1.0;
        if (!seed) return usageError(QStringLiteral("--lively-seed takes 0 to 4294967295"));
        // !(speed > 0 && ...) also refuses NaN, which fails every comparison.
        if (!speedOk || !(speed > 0 && speed <= 10000))
            return usageError(QStringLiteral("--lively-speed takes a number above 0, at most "
                                             "10000"));
        // Kept so the further cradles get the same seed and speed.
        lively.emplace(static_cast<uint32_t>(*seed), speed);
        detector.setLively(lively->first, lively->second);
    }
    applyBump(detector, bumpGas);
    // The further cradles: detectors of the same kind, each with the next serial number.
    std::vector<std::unique_ptr<sim::VirtualDetector>> others;
    // Counting starts from the first detector's serial, which a memory file or --serial may have
    // set; runCradleCommand carries it on later.
    std::string lastSerial = detector.identity().serial;
    for (long long n = 1; n < *cradleCount; ++n) {
        // Further cradles use the command-line Options only, so memory, data log, script and
        // faults stay with the first detector.
        sim::Options o = options;
        // Each further cradle gets the next serial, and lastSerial follows it.
        o.identity.serial = lastSerial = nextSerial(lastSerial);
        others.push_back(std::make_unique<sim::VirtualDetector>(o));
        // A failed start exits at once with code 1, before any path is printed.
        if (!others.back()->start()) {
            std::perror("sgdsim: cannot open a pseudo-terminal");
            return 1;
        }
        if (lively) others.back()->setLively(lively->first, lively->second);
        applyBump(*others.back(), bumpGas);
    }
    // Paths in cradle order, one a line, on standard output; all messages go to standard error.
    std::cout << detector.slavePath() << '\n';
    for (const auto& d : others)
        std::cout << d->slavePath() << '\n';
    // Flushed so a program reading the output through a pipe gets every path before serving
    // starts.
    std::cout << std::flush;
    std::cerr << "sgdsim: serving on " << detector.slavePath()
              << (others.empty() ? "" : " and the others") << " until interrupted\n";

    // --cradles switches to the numbered command set, even when its value is 1.
    if (parser.isSet(cradlesOpt)) {
        // Cradle 1 is the first detector; the others follow in the order they were created.
        std::vector<sim::VirtualDetector*> all{&detector};
        for (auto& d : others)
            all.push_back(d.get());
        serveUntilStopped(
            [&](const std::string& line) {
                // lastSerial is captured by reference, so the counting carries over from one
                // command to the next.
                runCradleCommand(all, line, options, lastSerial, bumpGas);
            },
            stopSignals);
        // The further cradles are stopped here; the first detector is stopped below in both modes.
        for (auto& d : others)
            d->stop();
    } else {
        serveUntilStopped(
            [&](const std::string& line) { runCommand(detector, line, options, bumpGas); },
            stopSignals);
    }
    detector.stop();
    // Only the first detector's memory is saved, after it has stopped; a failed write returns 1.
    if (parser.isSet(saveOpt) && !detector.saveMemory(parser.value(saveOpt).toStdString())) {
        std::cerr << "sgdsim: cannot write " << parser.value(saveOpt).toStdString() << '\n';
        return 1;
    }
    return 0;
}
