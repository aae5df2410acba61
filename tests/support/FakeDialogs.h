#pragma once
// The dialog interface for window tests: every call is recorded with its arguments, and
// the answers come from queues the test fills (an empty queue answers "no" / cancel).

#include "Dialogs.h"

#include <QString>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

class TFakeDialogs : public IDialogs {
  public:
    struct Call {
        QString kind;    // "message", "question", "input", "save", "open", "font"
        QString caption; // caption or title; the preset font name for "font"
        QString text;    // message text, question, prompt, or the proposed file name
        QString extra;   // input default, folder, or the preset font size
        Icon icon = Icon::None;
    };

    std::vector<Call> calls;
    std::deque<bool> questions;
    std::deque<std::optional<QString>> inputs;
    std::deque<std::optional<QString>> files;
    std::deque<std::optional<std::pair<QString, int>>> fonts;

    void Message(const QString& caption, const QString& text, Icon icon) override {
        calls.push_back({QStringLiteral("message"), caption, text, {}, icon});
    }
    bool Question(const QString& caption, const QString& text) override {
        calls.push_back({QStringLiteral("question"), caption, text, {}, Icon::None});
        return Take(questions, false);
    }
    std::optional<QString> Input(const QString& caption, const QString& prompt,
                                 const QString& defaultText) override {
        calls.push_back({QStringLiteral("input"), caption, prompt, defaultText, Icon::None});
        return Take(inputs, std::optional<QString>());
    }
    std::optional<QString> SaveFile(const QString& title, const QString& folder,
                                    const QString& fileName, const QString&,
                                    const QString&) override {
        calls.push_back({QStringLiteral("save"), title, fileName, folder, Icon::None});
        return Take(files, std::optional<QString>());
    }
    std::optional<QString> OpenFile(const QString& title, const QString& folder,
                                    const QString& fileName, const QString&,
                                    const QString&) override {
        calls.push_back({QStringLiteral("open"), title, fileName, folder, Icon::None});
        return Take(files, std::optional<QString>());
    }
    std::optional<std::pair<QString, int>> Font(const QString& name, int size) override {
        calls.push_back({QStringLiteral("font"), name, {}, QString::number(size), Icon::None});
        return Take(fonts, std::optional<std::pair<QString, int>>());
    }

    // The calls of one kind, in order.
    std::vector<Call> Of(const QString& kind) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }

  private:
    // The next queued answer, or `fallback` when none is queued.
#pragma GCC diagnostic push
    // GCC 12 sees the moved-from optional<QString> as maybe uninitialised; it is not.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    template <typename T, typename D> static T Take(std::deque<T>& queue, D fallback) {
        if (queue.empty()) return fallback;
        T v = std::move(queue.front());
        queue.pop_front();
        return v;
    }
#pragma GCC diagnostic pop
};
