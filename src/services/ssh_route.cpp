/*
 * Turns the jump host names stored in server records into a chain of linked configs, or into a
 * text saying why that chain cannot be used. The chain is walked by name first, and only a walk
 * that reaches a record without a jump host lets withRoute build the nested copies, one per hop.
 * No state is kept between calls, so a route reflects the records passed in.
 */
#include "services/ssh_route.h"
#include "services/shown_text.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

namespace tabulo {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SSHRoute", text);
}

// The one record of that name, or null with the reason.
SSHConfigPtr recordNamed(const QString &name, const QList<SSHConfigPtr> &records, QString &problem)
{
    SSHConfigPtr found;
    for (const SSHConfigPtr &record : records) {
        if (!record || record->name != name)
            continue;
        // The scan goes on past the first match, so a duplicate name is refused instead of
        // silently picking one server.
        if (found) {
            problem = tr("The jump host name \"%1\" names several saved servers").arg(shownText(name));
            return nullptr;
        }
        found = record;
    }
    if (!found)
        problem = tr("The jump host \"%1\" is not a saved server").arg(shownText(name));
    return found;
}

// Follows the chain from `first`; `path` starts with the names already on it.
QString chainProblem(QStringList path, const QString &first, const QList<SSHConfigPtr> &records)
{
    QString next = first;
    while (!next.isEmpty()) {
        // With A via B and B via A, the path is A, B when A comes up again, giving "A → B → A".
        if (path.contains(next)) {
            path.append(next);
            return tr("Jump hosts form a loop: %1").arg(path.join(QStringLiteral(" → ")));
        }
        path.append(next);
        // The path also holds the starting server, hence the minus one: A, B, C is two hops.
        if (path.size() - 1 > kMaxJumpHops)
            return tr("More than %1 jump hosts in a row: %2")
                .arg(kMaxJumpHops)
                .arg(path.join(QStringLiteral(" → ")));
        QString problem;
        const SSHConfigPtr hop = recordNamed(next, records, problem);
        if (!hop)
            return problem;
        next = hop->jumpHost;
    }
    return {};
}

} // namespace

QString jumpHostProblem(const QString &name, const QString &jumpHost, const QList<SSHConfigPtr> &records)
{
    if (jumpHost.isEmpty())
        return {};
    if (jumpHost == name)
        return tr("A server cannot be its own jump host");
    return chainProblem({name}, jumpHost, records);
}

SSHConfig withRoute(const SSHConfig &target, const QList<SSHConfigPtr> &records)
{
    SSHConfig routed = target;
    // The copy may carry an earlier route, which must not outlast a changed jump host.
    routed.jumpVia.reset();
    routed.jumpProblem.clear();
    if (target.jumpHost.isEmpty())
        return routed;
    const QString problem = jumpHostProblem(target.name, target.jumpHost, records);
    if (!problem.isEmpty()) {
        routed.jumpProblem = problem;
        return routed;
    }
    QString unused;
    // The chain was checked above: every hop names exactly one record and ends.
    routed.jumpVia =
        std::make_shared<const SSHConfig>(withRoute(*recordNamed(target.jumpHost, records, unused), records));
    return routed;
}

} // namespace tabulo
