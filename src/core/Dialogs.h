#pragma once
// The small boxes the windows ask the user with: a message, a yes/no question, a line of
// input, the file save and open boxes and the font box. The windows call this interface
// only, so tests answer it without a screen and the command-line tool without a window.
// No widget type appears here.

#include <QString>
#include <optional>
#include <utility>

class IDialogs {
  public:
    enum class Icon { None, Information, Warning, Error };

    virtual ~IDialogs() = default;

    // A modal message with an OK button; returns when the user closed it.
    virtual void Message(const QString& caption, const QString& text, Icon icon) = 0;
    // A yes/no question; true for yes.
    virtual bool Question(const QString& caption, const QString& text) = 0;
    // One line of text; nothing when the user cancelled.
    virtual std::optional<QString> Input(const QString& caption, const QString& prompt,
                                         const QString& defaultText) = 0;
    // The full name of a file to write, or nothing when cancelled. `filter` is in the
    // form "CSV File (*.csv)"; `defaultSuffix` ("csv", without the point) is added to a
    // name typed without one.
    virtual std::optional<QString> SaveFile(const QString& title, const QString& folder,
                                            const QString& fileName, const QString& filter,
                                            const QString& defaultSuffix) = 0;
    // The full name of an existing file to read, or nothing when cancelled.
    virtual std::optional<QString> OpenFile(const QString& title, const QString& folder,
                                            const QString& fileName, const QString& filter,
                                            const QString& defaultSuffix) = 0;
    // A font name and size in points, preset with the given ones; nothing when cancelled.
    virtual std::optional<std::pair<QString, int>> Font(const QString& name, int size) = 0;
};

// Boxes nobody answers: a message goes nowhere, a question is answered no and every other
// box is cancelled. For running without a user (the command-line tool, the benchmarks); a
// subclass may show the messages somewhere or answer one box.
class TNullDialogs : public IDialogs {
  public:
    void Message(const QString&, const QString&, Icon) override {}
    bool Question(const QString&, const QString&) override { return false; }
    std::optional<QString> Input(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> SaveFile(const QString&, const QString&, const QString&, const QString&,
                                    const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> OpenFile(const QString&, const QString&, const QString&, const QString&,
                                    const QString&) override {
        return std::nullopt;
    }
    std::optional<std::pair<QString, int>> Font(const QString&, int) override {
        return std::nullopt;
    }
};
