// The dialog interface on the toolkit's own message, question, input, file and font boxes.

#include "QtDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

// Each box is owned by whichever window of the application is active at that moment; when none is
// active, the box has no parent.
QWidget* Owner() {
    return QApplication::activeWindow();
}

// Box texts separate their lines with a carriage return alone; the toolkit's labels
// break lines at line feeds.
QString ScreenText(QString text) {
    // The pair goes first so that a CR LF becomes one line break: "a\r\nb" turns into "a\nb", not
    // "a\n\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// With an empty folder the name is used as given; otherwise the two are joined, for example "C:/p"
// and "profile.ini" give "C:/p/profile.ini".
QString StartName(const QString& folder, const QString& fileName) {
    if (folder.isEmpty()) return fileName;
    return QDir(folder).filePath(fileName);
}

} // namespace

void TQtDialogs::Message(const QString& caption, const QString& text, Icon icon) {
    QMessageBox box(Owner());
    box.setWindowTitle(caption);
    // Plain text format makes angle brackets or markup in file paths and error texts show
    // literally.
    box.setTextFormat(Qt::PlainText);
    box.setText(ScreenText(text));
    switch (icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    // Only an OK button is offered, so the caller learns nothing from how the box was closed.
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool TQtDialogs::Question(const QString& caption, const QString& text) {
    QMessageBox box(Owner());
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(ScreenText(text));
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Enter confirms Yes; closing the box any other way than with Yes returns false.
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> TQtDialogs::Input(const QString& caption, const QString& prompt,
                                         const QString& defaultText) {
    bool ok = false;
    const QString answer = QInputDialog::getText(Owner(), caption, ScreenText(prompt),
                                                 QLineEdit::Normal, defaultText, &ok);
    // A cancelled box gives no value, so callers can tell it apart from an accepted empty answer.
    if (!ok) return std::nullopt;
    return answer;
}

std::optional<QString> TQtDialogs::SaveFile(const QString& title, const QString& folder,
                                            const QString& fileName, const QString& filter,
                                            const QString& defaultSuffix) {
    QFileDialog box(Owner(), title, folder, filter);
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    box.setDefaultSuffix(defaultSuffix);
    // A start name is preselected only when one is given; Load Profile passes an empty name, so
    // only the folder is opened.
    if (!fileName.isEmpty()) box.selectFile(StartName(folder, fileName));
    // Only the first selected file is returned; a cancel or an empty selection gives no value.
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return std::nullopt;
    return box.selectedFiles().constFirst();
}

std::optional<QString> TQtDialogs::OpenFile(const QString& title, const QString& folder,
                                            const QString& fileName, const QString& filter,
                                            const QString& defaultSuffix) {
    QFileDialog box(Owner(), title, folder, filter);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    // Only one file that already exists can be accepted.
    box.setFileMode(QFileDialog::ExistingFile);
    box.setDefaultSuffix(defaultSuffix);
    if (!fileName.isEmpty()) box.selectFile(StartName(folder, fileName));
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return std::nullopt;
    return box.selectedFiles().constFirst();
}

std::optional<std::pair<QString, int>> TQtDialogs::Font(const QString& name, int size) {
    bool ok = false;
    QFont preset(name);
    // A size of zero or less keeps the font's own default size.
    if (size > 0) preset.setPointSize(size);
    const QFont chosen = QFontDialog::getFont(&ok, preset, Owner());
    if (!ok) return std::nullopt;
    // Only the name and the size are kept; a size given in pixels is turned into points.
    int points = chosen.pointSize();
    if (points <= 0) points = qRound(chosen.pointSizeF());
    // When the chosen font reports no point size by either means, the size passed in is returned,
    // for example 10 stays 10.
    if (points <= 0) points = size;
    return std::make_pair(chosen.family(), points);
}
