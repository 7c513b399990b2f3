#pragma once

#include <QObject>
#include <QQmlEngine>

namespace tabulo {

// The system clipboard for QML, which has no plain-text clipboard of its own.
class Clipboard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Clipboard(QObject *parent = nullptr) : QObject(parent) {}
    // Puts the text on the clipboard; true when the clipboard has taken it.
    Q_INVOKABLE bool setText(const QString &text);
    Q_INVOKABLE QString text() const;
};

} // namespace tabulo
