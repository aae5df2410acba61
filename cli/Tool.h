#pragma once
// What every sgdtool command shares: the link and its session, the output helpers, the
// failure report and the command table. A command's arguments are checked before any port
// is opened, so a typo never costs a handshake or sends a byte.

#include "DeviceWorkflows.h"
#include "FleetStore.h"
#include "SGDComms.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// The exit status of a run that succeeded but whose fleet records reached neither the
// database nor the spool file: they are lost when the program ends.
constexpr int kExitFleetUnsaved = 75;

// A line on standard output (flushed) and on standard error.
void out(const QString& line);
void err(const QString& line);
// Standard output cannot be written (the reader of its pipe went away): a long run (a gas
// reading run, bench mode) ends then as after an interrupt.
bool OutputClosed();

// The exit status of a command whose work was done but whose file (the calibration record
// or certificate, the bench summary, the gas reading log) was not written whole. A failure
// of the work itself keeps its own status.
inline constexpr int kExitFileNotWritten = 3;

struct Tool {
    TComSGD link;
    DeviceSession session{link};
    // The fleet database (--fleet-url, or [FLEET] URL of the settings, or the default file);
    // null when it could not be opened (fleetError says why). Recording goes through it
    // unless --no-record was given.
    FleetStore* fleet = nullptr;
    QString fleetError;
    // Opens another connection to the same fleet database (a bench worker's, on its own
    // thread); unset when this run records nothing.
    std::function<std::unique_ptr<FleetStore>(QString& error)> openFleet;

    // Opens the link; the status of the connection.
    uint8_t open() { return link.OpenUSB(LastComPort, 5.0f); }
};

// The line printed for a failed status: the code, the status line's outcome text for it and
// the lines of the window's box, and for a missing cradle how to go on.
QString FailureText(uint8_t status);

// Closes the link with the session end for `status`, prints the failure line when it is not
// 0, and gives the exit status.
int Finish(Tool& tool, uint8_t status);

// SIGINT and SIGTERM set a flag instead of killing the program, so a long run can end after
// its current step and close the link properly. A second signal ends the program at once.
void CatchInterrupts();
bool Interrupted();

struct Command {
    QString name;
    QString usage; // its line in the usage text
    // The arguments' fault as one line, empty when they are sound. Runs before any port is
    // opened.
    std::function<QString(const QStringList& args)> check;
    // Runs the command; the exit status. With `opensLink` the link is open when it starts
    // and the command ends it (usually through Finish).
    std::function<int(Tool& tool, const QStringList& args)> run;
    bool opensLink = true;
};

// The commands of the detector's workflows (DeviceCommands.cpp).
std::vector<Command> DeviceCommands();
// The firmware image check and upgrade (FirmwareCommands.cpp).
std::vector<Command> FirmwareCommands();

// The gas reading run without a window (GasLogCommands.cpp).
std::vector<Command> GasLogCommands();
// The commands of the calibration windows (CalibrationCommands.cpp).
std::vector<Command> CalibrationCommands();
// The connection check (DoctorCommands.cpp).
std::vector<Command> DoctorCommands();
// "fleet SUBCOMMAND": the fleet history (FleetCommands.cpp holds the subcommand table; a
// subcommand is a Command with opensLink false, run with tool.fleet set).
std::vector<Command> FleetCommands();
// Bench mode: one detector after another (BenchCommands.cpp).
std::vector<Command> BenchCommands();
// The bump test (BumpCommands.cpp).
std::vector<Command> BumpCommands();
// The alarm test by simulation (AlarmTestCommands.cpp).
std::vector<Command> AlarmTestCommands();
