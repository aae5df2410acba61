#pragma once
// Dialog answers scripted by a test; every call is recorded.

#include "Dialogs.h"

#include <QStringList>
#include <deque>

class FakeDialogs : public IDialogs {
public:
    struct Call {
        QString kind; // "message", "question", "input", "save", "open", "font"
        QString caption;
        QString text; // message text, prompt, or the proposed file name
        QString folder;
        Icon icon = Icon::None;
    };
    std::vector<Call> calls;
    std::deque<bool> questions;                    // answers of Question, "no" when empty
    std::deque<std::optional<QString>> inputs;     // answers of Input, cancelled when empty
    std::deque<std::optional<QString>> files;      // answers of SaveFile/OpenFile
    std::deque<std::optional<std::pair<QString, int>>> fonts;

    void Message(const QString& caption, const QString& text, Icon icon) override {
        calls.push_back({QStringLiteral("message"), caption, text, {}, icon});
    }
    bool Question(const QString& caption, const QString& text) override {
        calls.push_back({QStringLiteral("question"), caption, text, {}, Icon::None});
        return take(questions, false);
    }
    std::optional<QString> Input(const QString& caption, const QString& prompt, const QString&) override {
        calls.push_back({QStringLiteral("input"), caption, prompt, {}, Icon::None});
        return take(inputs, std::optional<QString>());
    }
    std::optional<QString> SaveFile(const QString& title, const QString& folder, const QString& fileName,
                                    const QString&, const QString&) override {
        calls.push_back({QStringLiteral("save"), title, fileName, folder, Icon::None});
        return take(files, std::optional<QString>());
    }
    std::optional<QString> OpenFile(const QString& title, const QString& folder, const QString& fileName,
                                    const QString&, const QString&) override {
        calls.push_back({QStringLiteral("open"), title, fileName, folder, Icon::None});
        return take(files, std::optional<QString>());
    }
    std::optional<std::pair<QString, int>> Font(const QString& name, int) override {
        calls.push_back({QStringLiteral("font"), name, {}, {}, Icon::None});
        return take(fonts, std::optional<std::pair<QString, int>>());
    }
    int count(const QString& kind) const {
        int n = 0;
        for (const Call& c : calls) n += c.kind == kind;
        return n;
    }

private:
    template <typename T, typename D> static T take(std::deque<T>& q, D fallback) {
        if (q.empty()) return fallback;
        T v = q.front();
        q.pop_front();
        return v;
    }
};
