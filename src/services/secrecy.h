#pragma once

#include <QByteArray>
#include <QString>

namespace tabulo {

// Keeps passwords out of what the process leaves behind.
class Secrecy
{
public:
    // From now on the process writes no core dump: a crash while a password is in memory
    // must not leave it in a file. Only this process: the commands it starts are not
    // affected. Cheap to call again.
    static void keepOutOfCoreDumps();
    // True once core dumps are off.
    static bool coreDumpsOff();

    // Overwrites the characters of a secret held by nothing else, then empties it. A copy
    // that still shares its characters is only emptied: the last holder wipes them.
    static void wipe(QString &secret);
    static void wipe(QByteArray &secret);
};

} // namespace tabulo
