#pragma once
// The dialog interface answered by the toolkit's own boxes: message box, question box,
// input box, file boxes and font box, each modal over the active window.

#include "Dialogs.h"

class TQtDialogs : public IDialogs {
  public:
    void Message(const QString& caption, const QString& text, Icon icon) override;
    bool Question(const QString& caption, const QString& text) override;
    std::optional<QString> Input(const QString& caption, const QString& prompt,
                                 const QString& defaultText) override;
    std::optional<QString> SaveFile(const QString& title, const QString& folder,
                                    const QString& fileName, const QString& filter,
                                    const QString& defaultSuffix) override;
    std::optional<QString> OpenFile(const QString& title, const QString& folder,
                                    const QString& fileName, const QString& filter,
                                    const QString& defaultSuffix) override;
    std::optional<std::pair<QString, int>> Font(const QString& name, int size) override;
};
