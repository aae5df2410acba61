// Bench mode's state machine, its steps and the session summary (BenchMode.h).

#include "BenchMode.h"

#include "AtomicFile.h"
#include "CommInt.h"
#include "CsvField.h"
#include "FleetStore.h"
#include "Language.h"
#include "ResultMessages.h"
#include "StUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

// LangText: 35 179 221 491 503 565 569 570

namespace {

// A detector counts as taken away once this many removal checks in a row got no answer:
// one missed wake-up (the infrared link, a computer held up for a moment) must not have a
// detector that stays on the cradle done twice.
constexpr int kSilentChecksForRemoval = 2;

QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Opens the summary for appending (created when missing); -1 with errno set.
int openSummary(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    return ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

QString serialText(const RSGDIdenty& id) {
    int len = 0;
    while (len < 10 && id.mSerial[len])
        ++len;
    return QString::fromLatin1(reinterpret_cast<const char*>(id.mSerial), len);
}

QString mismatchReason(const std::vector<WriteMismatch>& mismatches) {
    QStringList parts;
    for (const WriteMismatch& m : mismatches)
        parts << MismatchText(m);
    return parts.join(QStringLiteral("; "));
}

} // namespace

QString BenchOutcomeWord(BenchOutcome o) {
    switch (o) {
    case BenchOutcome::Done:
        return QStringLiteral("done");
    case BenchOutcome::Failed:
        return QStringLiteral("failed");
    case BenchOutcome::Skipped:
        return QStringLiteral("skipped");
    case BenchOutcome::NotChosen:
        break;
    }
    return QString();
}

QString BenchStatusReason(uint8_t status) {
    const ResultRow row = ResultFor(status);
    const QString word = LangText(row.statusText);
    QStringList lines;
    for (int n : row.boxTexts)
        if (!LangText(n).isEmpty() && LangText(n) != word) lines << LangText(n);
    const QString text = lines.isEmpty() ? word : lines.join(QLatin1Char(' '));
    return (text.isEmpty() ? QString() : text + QLatin1Char(' ')) +
           QStringLiteral("(%1)").arg(status);
}

QString BenchSummaryHeader() {
    return QStringLiteral("time,serial,identity,profile,event_log,fleet,result,reason,"
                          "event_log_file");
}

QString BenchSummaryRow(const BenchResult& r) {
    const QStringList fields{
        r.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        CsvField(r.serial),
        BenchOutcomeWord(r.identityStep.outcome),
        BenchOutcomeWord(r.profile.outcome),
        BenchOutcomeWord(r.eventLog.outcome),
        BenchOutcomeWord(r.fleet.outcome),
        r.done ? QStringLiteral("done") : QStringLiteral("failed"),
        CsvField(r.reason),
        CsvField(r.eventLogFile),
    };
    return fields.join(QLatin1Char(','));
}

QString AppendBenchSummary(const QString& path, const BenchResult& r) {
    // Several cradles' workers append to one summary: one row at a time in this program
    // (the file lock of AppendRow keeps other programs' rows whole as well).
    static std::mutex appending;
    const std::lock_guard<std::mutex> guard(appending);
    // On the disk before the next detector: a power cut keeps every row written so far.
    const int err = AppendRow(path, (BenchSummaryHeader() + QStringLiteral("\n")).toUtf8(),
                              (BenchSummaryRow(r) + QStringLiteral("\n")).toUtf8(), true);
    if (err != 0) return path + QStringLiteral(": ") + systemError(err);
    return QString();
}

// =========================================================================================

BenchRun::BenchRun(TComSGD& link, BenchOptions options, BenchTimings timings)
    : FLink(link), FSession(link), FOptions(std::move(options)), FTimings(timings) {}

BenchRun::~BenchRun() {
    // Left in the middle of a detector's steps (the window destroyed as the program ends):
    // the detector's result is made now, failed at the step it was in, so that its summary
    // row and fleet record are kept. Nothing is told to the window any more. The link ends
    // closed in any case.
    changed = nullptr;
    result = nullptr;
    pause = nullptr;
    if (FState == State::Working && !FInStep) {
        try {
            const QString reason = LangText(483);
            switch (FPhase) {
            case Phase::Identity:
                Fail(FCurrent.identityStep, 0, reason);
                break;
            case Phase::Profile:
            case Phase::SpanGas:
                Fail(FCurrent.profile, 0, reason);
                break;
            case Phase::EventLog:
                Fail(FCurrent.eventLog, 0, reason);
                break;
            case Phase::Bump:
                // The run ends the session itself; without a verdict nothing is stored.
                if (FBump) FBump->Abandon();
                if (!FBump || !FBump->HasRecord()) Fail(FCurrent.bump, 0, reason);
                FBump.reset();
                break;
            case Phase::Finish:
                break;
            }
            Finish();
        } catch (...) {
            // A destructor never throws; the link is closed below.
        }
    }
    try {
        if (FLinkOpen) FLink.CloseUSB(FLastStatus);
    } catch (...) {}
}

QString BenchRun::CurrentStep() const {
    if (FState != State::Working) return QString();
    switch (FPhase) {
    case Phase::Identity:
        return LangText(179);
    case Phase::Profile:
    case Phase::SpanGas:
        return LangText(565);
    case Phase::EventLog:
        return LangText(221);
    case Phase::Finish:
        return FOptions.record ? LangText(570) : QString();
    case Phase::Bump:
        return LangText(109);
    }
    return QString();
}

void BenchRun::Changed() {
    if (changed) changed();
}

QString BenchRun::Begin() {
    if (Running()) return QString();
    if (FOptions.saveEventLog) {
        const QFileInfo folder(FOptions.eventLogFolder);
        const int err = FOptions.eventLogFolder.isEmpty() || !folder.exists() ? ENOENT
                        : !folder.isDir()                                     ? ENOTDIR
                        : !folder.isWritable()                                ? EACCES
                                                                              : 0;
        if (err != 0)
            return (FOptions.eventLogFolder.isEmpty() ? LangText(569) : FOptions.eventLogFolder) +
                   QStringLiteral(": ") + systemError(err);
    }
    if (!FOptions.summaryFile.isEmpty()) {
        const int fd = openSummary(FOptions.summaryFile);
        if (fd < 0) return FOptions.summaryFile + QStringLiteral(": ") + systemError(errno);
        ::close(fd);
    }
    FState = State::Waiting;
    FStopRequested = false;
    FDone = FFailed = 0;
    FWaitStatus = 0;
    FWaitError.clear();
    FLast.reset();
    FSummaryError.clear();
    FNext = clock();
    Changed();
    return QString();
}

std::optional<BenchRun::TimePoint> BenchRun::Step() {
    if (FState == State::Idle) return std::nullopt;
    if (FInStep) return FNext;
    FInStep = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{FInStep};

    const bool stopNow = FStopRequested && FState != State::Working;
    if (!stopNow) {
        if (FState == State::Waiting)
            WaitStep();
        else if (FState == State::Removal)
            RemovalStep();
        else
            WorkStep();
    }
    if (stopNow || (FStopRequested && FState != State::Working)) {
        if (FLinkOpen) FLink.CloseUSB(FLastStatus);
        FLinkOpen = false;
        FState = State::Idle;
        Changed();
        return std::nullopt;
    }
    return FNext;
}

uint8_t BenchRun::Attempt(float seconds, QString* error) {
    try {
        return FLink.OpenUSB(FLink.Bound() ? uint8_t{0} : LastComPort.load(), seconds);
    } catch (const std::exception& e) {
        // A port that cannot be opened (another program holds it, it went away).
        if (error) *error = QString::fromUtf8(e.what());
        return stPortError;
    }
}

bool BenchRun::StartDetector() {
    if (mayStart && !mayStart()) {
        FLink.CloseUSB(0); // it answered: its session is ended
        FLinkOpen = false;
        FStopRequested = true;
        FNext = clock();
        return false;
    }
    FLinkOpen = true;
    FLastStatus = 0;
    FEmptyAttempts = 0;
    FState = State::Working;
    FPhase = Phase::Identity;
    FCurrent = BenchResult{};
    FNext = clock();
    Changed();
    return true;
}

void BenchRun::WaitStep() {
    QString error;
    const uint8_t status = Attempt(FTimings.attemptSeconds, &error);
    if (status == 0) {
        StartDetector();
        return;
    }
    FLink.CloseUSB(status);
    const bool news = status != FWaitStatus || error != FWaitError;
    FWaitStatus = status;
    FWaitError = error;
    ++FEmptyAttempts;
    const bool calm = FTimings.calmAfter > 0 && FEmptyAttempts >= FTimings.calmAfter;
    FNext = clock() + (calm ? FTimings.calmPause : FTimings.pause);
    if (news) Changed();
}

void BenchRun::RemovalStep() {
    QString error;
    const uint8_t status = Attempt(FTimings.attemptSeconds, &error);
    if (status == 0) {
        // Which detector answers: one swapped for the last faster than a whole attempt is
        // still a new one. A detector that stays gets no session end, so it is asked
        // nothing but the handshake and its identity while it waits to be taken away.
        RSGDIdenty id{};
        const uint8_t asked = FSession.CheckIdentity(0, id);
        if (asked == 0 && FLast &&
            (serialText(id) != FLast->serial || id.mPID != FLast->identity.mPID)) {
            StartDetector();
            return;
        }
    }
    FLink.CloseUSB(status == 0 ? uint8_t(stNoAnswer) : status);
    const bool silent = status == stNoHandshake || status == stNoBridge;
    FSilentChecks = silent ? FSilentChecks + 1 : 0;
    if (silent && FSilentChecks >= kSilentChecksForRemoval) {
        // Silent for whole attempts in a row, or the cradle gone with it: the next is
        // awaited.
        FState = State::Waiting;
        FWaitStatus = status;
        FWaitError.clear();
        FNext = clock() + FTimings.pause;
        Changed();
        return;
    }
    // Still there, one missed wake-up (the infrared link, a busy computer), or the port
    // misbehaves (shown, and asked again).
    const bool news = status != FWaitStatus || error != FWaitError;
    FWaitStatus = status;
    FWaitError = error;
    FNext = clock() + FTimings.removalPause;
    if (news) Changed();
}

void BenchRun::Fail(BenchStepResult& step, uint8_t status, const QString& reason) {
    step.outcome = BenchOutcome::Failed;
    step.text = reason;
    FCurrent.status = status;
    FCurrent.reason = reason;
    SkipRest();
}

// The chosen steps after a failure are skipped; the detector goes to its result.
void BenchRun::SkipRest() {
    if (FOptions.applyProfile && FCurrent.profile.outcome == BenchOutcome::NotChosen)
        FCurrent.profile.outcome = BenchOutcome::Skipped;
    if (FOptions.saveEventLog && FCurrent.eventLog.outcome == BenchOutcome::NotChosen)
        FCurrent.eventLog.outcome = BenchOutcome::Skipped;
    if (FOptions.bumpTest && FCurrent.bump.outcome == BenchOutcome::NotChosen)
        FCurrent.bump.outcome = BenchOutcome::Skipped;
    FPhase = Phase::Finish;
}

uint8_t BenchRun::EnsureOpen() {
    if (FLinkOpen) return 0;
    QString error;
    const uint8_t status = Attempt(FTimings.reopenSeconds, &error);
    FLinkOpen = true; // the port may be open even when the handshake failed
    FLastStatus = status;
    return status;
}

void BenchRun::WorkStep() {
    const QDateTime now = wallClock();
    switch (FPhase) {
    case Phase::Identity: {
        RSGDIdenty id{};
        const uint8_t status = FSession.CheckIdentity(kProductId, id);
        FLastStatus = status;
        if (status == 0 || status == stWrongProduct) {
            FCurrent.identity = id;
            FCurrent.serial = serialText(id);
        }
        if (status != 0) {
            Fail(FCurrent.identityStep, status, BenchStatusReason(status));
            break;
        }
        FCurrent.identityStep.outcome = BenchOutcome::Done;
        FPhase = FOptions.applyProfile   ? Phase::Profile
                 : FOptions.saveEventLog ? Phase::EventLog
                                         : Phase::Finish;
        break;
    }
    case Phase::Profile: {
        RSGDCFG cfg;
        DefaultSGDCFG(cfg);
        uint8_t status = FSession.ReadConfig(cfg);
        FLastStatus = status;
        if (status != 0) {
            Fail(FCurrent.profile, status, BenchStatusReason(status));
            break;
        }
        FCurrent.before = cfg;
        FCurrent.beforeValid = true;
        QString error;
        if (!ApplyProfile(FOptions.profile, cfg, error)) {
            Fail(FCurrent.profile, 0, error); // nothing was written
            break;
        }
        if (!AlarmsValid(cfg)) {
            Fail(FCurrent.profile, 0, LangText(503));
            break;
        }
        const WriteVerifyResult w = WriteAndVerify(FSession, cfg);
        FCurrent.after = w.readBack;
        FCurrent.afterValid = w.readBackValid;
        FCurrent.mismatches = w.mismatches;
        if (w.status == kVerifyMismatch) {
            FLastStatus = 0; // the detector answered every exchange
            Fail(FCurrent.profile, w.status, mismatchReason(w.mismatches));
            break;
        }
        FLastStatus = w.status;
        if (w.status != 0) {
            Fail(FCurrent.profile, w.status, BenchStatusReason(w.status));
            break;
        }
        if (FOptions.profile.spanGas) {
            FPhase = Phase::SpanGas;
            break;
        }
        FCurrent.profile = {BenchOutcome::Done, LangText(35)};
        FPhase = FOptions.saveEventLog ? Phase::EventLog : Phase::Finish;
        break;
    }
    case Phase::SpanGas: {
        // The span gas change opens and closes the link itself.
        FLink.CloseUSB(FLastStatus);
        FLinkOpen = false;
        WriteVerifyResult w;
        try {
            w = WriteSpanGasVerified(FLink, *FOptions.profile.spanGas, pause);
        } catch (const std::exception& e) {
            FLink.ComClose();
            Fail(FCurrent.profile, stPortError, QString::fromUtf8(e.what()));
            break;
        }
        FLastStatus = 0;
        if (w.status == kVerifyMismatch) {
            FCurrent.mismatches.insert(FCurrent.mismatches.end(), w.mismatches.begin(),
                                       w.mismatches.end());
            Fail(FCurrent.profile, w.status, mismatchReason(w.mismatches));
            break;
        }
        if (w.status != 0) {
            Fail(FCurrent.profile, w.status, BenchStatusReason(w.status));
            break;
        }
        FCurrent.profile = {BenchOutcome::Done, LangText(35)};
        FPhase = FOptions.saveEventLog ? Phase::EventLog : Phase::Finish;
        break;
    }
    case Phase::EventLog: {
        uint8_t status = EnsureOpen();
        RCommBuf memory{};
        RSGDIdenty id{};
        RSGDCFG cfg;
        DefaultSGDCFG(cfg);
        if (status == 0) status = FSession.ReadEventLog(memory, id, cfg);
        FLastStatus = status;
        if (status != 0) {
            Fail(FCurrent.eventLog, status, BenchStatusReason(status));
            break;
        }
        FCurrent.eventMemory = memory;
        FCurrent.eventMemoryValid = true;
        const std::vector<RSGDEventLog> events = DecodeEventLog(memory, LifeLimit(cfg.mUnit));
        if (events.empty()) {
            // As the main window: no report for a log without events.
            FCurrent.eventLog = {BenchOutcome::Done, LangText(491)};
            FPhase = Phase::Finish;
            break;
        }
        const QString name = QDir(FOptions.eventLogFolder).filePath(EventReportFileName(id, now));
        QString error;
        if (!WriteFileAtomic(name, EventReportBytes(events, cfg, id, now), &error)) {
            Fail(FCurrent.eventLog, 0, name + QStringLiteral(": ") + error);
            break;
        }
        FCurrent.eventLogFile = name;
        FCurrent.eventLog = {BenchOutcome::Done, QFileInfo(name).fileName()};
        FPhase = Phase::Finish;
        break;
    }
    case Phase::Finish:
        if (FOptions.bumpTest && FCurrent.bump.outcome == BenchOutcome::NotChosen) {
            FPhase = Phase::Bump;
            break;
        }
        Finish();
        return;
    case Phase::Bump:
        BumpStep();
        return;
    }
    // The result follows at once when the steps ended; the window paints in between.
    FNext = clock();
    Changed();
}

void BenchRun::BumpStep() {
    std::optional<BumpTime> next;
    if (!FBump) {
        // The bump test opens the link itself and ends its session on every way out.
        if (FLinkOpen) FLink.CloseUSB(FLastStatus);
        FLinkOpen = false;
        FBump = std::make_unique<TBumpTest>(FLink, std::nullopt, FOptions.bumpTolerance,
                                            FOptions.bumpTimings);
        if (FBump->Start(BumpClock::now())) next = BumpClock::now();
    } else {
        next = FBump->Step(BumpClock::now());
    }
    if (next) {
        const auto wait = std::max(BumpClock::duration::zero(), *next - BumpClock::now());
        FNext = clock() + std::chrono::duration_cast<Clock::duration>(wait);
        return;
    }
    FLastStatus = 0;
    if (FBump->Verdict() == BumpVerdict::Pass) {
        FCurrent.bump = {BenchOutcome::Done, QStringLiteral("PASS")};
        FPhase = Phase::Finish;
    } else if (FBump->Verdict() == BumpVerdict::Fail) {
        Fail(FCurrent.bump, 1, BumpReasonText(FBump->Record().reason));
    } else {
        const uint8_t status = FBump->Status();
        Fail(FCurrent.bump, status,
             status != 0 ? BenchStatusReason(status) : BumpReasonText(BumpReason::Cancelled));
    }
    FBump.reset();
    FNext = clock();
    Changed();
}

void BenchRun::Finish() {
    // The session end only when the detector answered last (not after a foreign product's
    // identity, nor after silence).
    if (FLinkOpen) FLink.CloseUSB(FLastStatus);
    FLinkOpen = false;
    FCurrent.time = wallClock();
    FCurrent.done = FCurrent.identityStep.outcome == BenchOutcome::Done &&
                    FCurrent.profile.outcome != BenchOutcome::Failed &&
                    FCurrent.profile.outcome != BenchOutcome::Skipped &&
                    FCurrent.eventLog.outcome != BenchOutcome::Failed &&
                    FCurrent.eventLog.outcome != BenchOutcome::Skipped &&
                    FCurrent.bump.outcome != BenchOutcome::Failed &&
                    FCurrent.bump.outcome != BenchOutcome::Skipped;
    // The fleet history keeps failures too; a detector of another product is not ours.
    if (FOptions.record && record && FCurrent.identityStep.outcome == BenchOutcome::Done) {
        try {
            FCurrent.fleet = record(FCurrent);
        } catch (const std::exception& e) {
            FCurrent.fleet = {BenchOutcome::Failed, QString::fromUtf8(e.what())};
        }
        if (FCurrent.fleet.outcome == BenchOutcome::Failed && FCurrent.done) {
            FCurrent.done = false;
            FCurrent.reason = FCurrent.fleet.text;
        }
    }
    if (FCurrent.done) {
        FCurrent.status = 0;
        FCurrent.reason.clear();
        ++FDone;
    } else {
        ++FFailed;
    }
    if (!FOptions.summaryFile.isEmpty()) {
        const QString error = AppendBenchSummary(FOptions.summaryFile, FCurrent);
        if (!error.isEmpty()) FSummaryError = error;
    }
    FLast = FCurrent;
    FState = State::Removal;
    FSilentChecks = 0;
    FWaitStatus = 0;
    FWaitError.clear();
    FNext = clock() + FTimings.removalPause;
    if (result) result(*FLast);
    Changed();
}

BenchStepResult BenchFleetStep(const BenchResult& result) {
    FleetStore* store = FleetRecorder();
    if (!store) return {BenchOutcome::Skipped, QString()};
    // Done only once the detector's records are on a disk: committed to the database, or
    // waiting in the spool file. Records held only in memory are lost when the program ends.
    if (store->Unsaved(FleetSerial(result.identity)) > 0)
        return {BenchOutcome::Failed,
                LangText(582) + QStringLiteral(" (%1)").arg(store->SpoolError())};
    if (store->Waiting() > 0) return {BenchOutcome::Done, LangText(579)};
    return {BenchOutcome::Done, QString()};
}
