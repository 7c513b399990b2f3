#pragma once

#include "services/ssh_config.h"

#include <QList>
#include <QString>

namespace tabulo {

// A jump host chain longer than this is refused: each hop is a connection and a thread.
constexpr int kMaxJumpHops = 8;

// Why `jumpHost` cannot be the jump host of a record named `name` among `records`, or the
// empty text: it is the record itself, names no saved record or several, or its own chain
// of jump hosts leads back to `name` (a loop) or is longer than kMaxJumpHops.
QString jumpHostProblem(const QString &name, const QString &jumpHost, const QList<SSHConfigPtr> &records);

// `target` with its route as `records` make it now: jumpVia holds the jump host's record
// (with its own route), or jumpProblem says why there is none. A record without a jump host
// comes back as it is. The run fails with jumpProblem; nothing is thrown here.
SSHConfig withRoute(const SSHConfig &target, const QList<SSHConfigPtr> &records);

} // namespace tabulo
