#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QTimer>

namespace tabulo {

// The one notice area of the application: transient notices shown one after another at
// the bottom of whichever screen is visible, each for four seconds.
class NoticeQueue : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Notices)
    QML_SINGLETON
    Q_PROPERTY(QString current READ current NOTIFY currentChanged)
    Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
    // The notices still waiting behind the current one.
    Q_PROPERTY(QStringList waiting READ waiting NOTIFY currentChanged)

public:
    static constexpr int kDurationMs = 4000;
    // Between two notices the area stays empty this long, so that one visibly ends before
    // the next begins.
    static constexpr int kGapMs = 300;

    static NoticeQueue *instance();
    static NoticeQueue *create(QQmlEngine *, QJSEngine *);

    QString current() const { return m_current; }
    bool showing() const { return m_showing; }
    QStringList waiting() const { return m_queue; }

    Q_INVOKABLE void show(const QString &text);

signals:
    void currentChanged();
    // Each text given to show(), once, at once: for listeners that must not miss one that
    // waits behind others.
    void shown(const QString &text);

private:
    explicit NoticeQueue(QObject *parent = nullptr);
    void next();
    void expire();

    QStringList m_queue;
    QString m_current;
    bool m_showing = false;
    bool m_inGap = false;
    QTimer m_timer;
};

} // namespace tabulo
