#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

namespace tabulo {

// The one notice area of the application: transient notices shown one after another at
// the bottom of whichever screen is visible, each for four seconds. A notice has a severity;
// the area marks failures ("✗ "), so callers hand in the words alone.
class NoticeQueue : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Notices)
    QML_SINGLETON
    // The current notice as the area shows it (a failure with its mark), empty between two.
    Q_PROPERTY(QString current READ current NOTIFY currentChanged)
    Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
    // The notices still waiting behind the current one, as they will be shown.
    Q_PROPERTY(QStringList waiting READ waiting NOTIFY currentChanged)

public:
    enum class Severity
    {
        Info,    // something done: "Copied to clipboard"
        Warning, // something the user should know, nothing lost: a damaged file set aside
        Failure, // something not done: shown with its mark
    };
    Q_ENUM(Severity)

    static constexpr int kDurationMs = 4000;
    // Between two notices the area stays empty this long, so that one visibly ends before
    // the next begins.
    static constexpr int kGapMs = 300;

    static NoticeQueue *instance();
    static NoticeQueue *create(QQmlEngine *, QJSEngine *);

    QString current() const;
    bool showing() const { return m_showing; }
    QStringList waiting() const;

    void show(Severity severity, const QString &text);
    // For the screens: an Info notice, and a Failure one.
    Q_INVOKABLE void show(const QString &text) { show(Severity::Info, text); }
    Q_INVOKABLE void fail(const QString &text) { show(Severity::Failure, text); }
    // The current notice and those waiting, each as {severity, text} with the words alone.
    Q_INVOKABLE QVariantList pending() const;

    // How the area shows a notice.
    static QString shownText(Severity severity, const QString &text);

signals:
    void currentChanged();
    // Each notice handed in, once, at once, with its words alone: for listeners that must
    // not miss one that waits behind others.
    void shown(tabulo::NoticeQueue::Severity severity, const QString &text);

private:
    struct Notice
    {
        Severity severity = Severity::Info;
        QString text;
    };

    explicit NoticeQueue(QObject *parent = nullptr);
    void next();
    void expire();

    QList<Notice> m_queue;
    Notice m_current;
    bool m_showing = false;
    bool m_inGap = false;
    QTimer m_timer;
};

} // namespace tabulo
