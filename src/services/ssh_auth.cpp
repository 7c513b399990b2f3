// The login of an SSH run: password, key file or agent.
#include "services/ssh_parts.h"

#include "services/file_error.h"
#include "services/file_utils.h"
#include "services/secrecy.h"

#include <QFile>
#include <QScopeGuard>

namespace tabulo::ssh {

// Password first; after a rejected password the "none" method, and nothing else.
int passwordLogin(ssh_session session, const Request &request)
{
    QByteArray password = request.password.toUtf8();
    // Our own copy, which libssh has finished with once this returns or throws.
    const auto wipe = qScopeGuard([&password] { Secrecy::wipe(password); });
    int rc =
        untilDone(session, [&] { return ssh_userauth_password(session, nullptr, password.constData()); });
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL)
        rc = untilDone(session, [&] { return ssh_userauth_none(session, nullptr); });
    return rc;
}

// Read before connecting, so that a key that cannot be used fails the run with its reason
// rather than as a refused login.
Key loadKeyFile(const Request &request)
{
    const QString &path = request.identityFile;
    if (path.isEmpty())
        throw RunFailure(Outcome::Failed, tr("No key file is set for this server"));
    try {
        // Opened without waiting: a FIFO or a device would hold the run where no stop reaches.
        if (!FileUtils::openRegularFile(path).valid())
            throw RunFailure(Outcome::Failed, tr("The key file %1 does not exist").arg(path));
    } catch (const NotRegularFileError &) {
        throw RunFailure(Outcome::Failed, tr("The key file %1 is not a regular file").arg(path));
    } catch (const FileError &e) {
        throw RunFailure(Outcome::Failed, e.text());
    }

    QByteArray passphrase = request.passphrase.toUtf8();
    const auto wipe = qScopeGuard([&passphrase] { Secrecy::wipe(passphrase); });
    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_file(QFile::encodeName(path).constData(),
                                               passphrase.isEmpty() ? nullptr : passphrase.constData(),
                                               nullptr, nullptr, &key);
    if (rc != SSH_OK || key == nullptr)
        throw RunFailure(
            Outcome::Failed,
            request.passphrase.isEmpty()
                ? tr("The key file %1 holds no private key that can be read without a passphrase").arg(path)
                : tr("The key file %1 could not be opened: wrong passphrase, or not a private key")
                      .arg(path));
    return Key(key);
}

// A password record logs in exactly as it always has. A key or agent record offers its
// public keys first and its password only when one is stored.
void authenticate(ssh_session session, const Request &request, const Key &key)
{
    int rc = SSH_AUTH_DENIED;
    if (request.auth == SSHConfig::Auth::Password) {
        rc = passwordLogin(session, request);
    } else {
        if (request.auth == SSHConfig::Auth::Key)
            rc = untilDone(session, [&] { return ssh_userauth_publickey(session, nullptr, key.get()); });
        else
            rc = untilDone(session, [&] { return ssh_userauth_agent(session, nullptr); });
        if ((rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) && !request.password.isEmpty())
            rc = passwordLogin(session, request);
    }
    if (rc == SSH_AUTH_SUCCESS)
        return;
    throwUnlessConnected(session);
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL)
        throw RunFailure(Outcome::Authentication, tr("All authentication methods failed"));
    throw RunFailure(Outcome::Failed, libsshError(session));
}

} // namespace tabulo::ssh
