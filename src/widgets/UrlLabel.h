#pragma once
// A label that stands for a web or mail address: bold, underlined, with a hand cursor.
// A click asks the desktop to open the address (browser or mail program).

#include <QLabel>
#include <QUrl>

class TUrlLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TUrlLabel(QWidget* parent = nullptr);

    QUrl Url() const { return FUrl; }
    void SetUrl(const QUrl& url) { FUrl = url; }

    // Opens the address. Tests may replace how an address is opened.
    static void SetOpener(bool (*opener)(const QUrl&));
    static bool OpenUrl(const QUrl& url);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void ApplyLinkFont();
    QUrl FUrl;
};
