#include "services/secrecy.h"

#include <mutex>

#include <string.h>
#include <sys/prctl.h>

namespace tabulo {

void Secrecy::keepOutOfCoreDumps()
{
    // Not RLIMIT_CORE: a resource limit is inherited by the commands we run, which are the
    // user's and may well want their core dumps.
    static std::once_flag once;
    std::call_once(once, [] { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); });
}

bool Secrecy::coreDumpsOff()
{
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

void Secrecy::wipe(QString &secret)
{
    if (!secret.isEmpty() && secret.isDetached())
        ::explicit_bzero(secret.data(), static_cast<size_t>(secret.size()) * sizeof(QChar));
    secret.clear();
}

void Secrecy::wipe(QByteArray &secret)
{
    if (!secret.isEmpty() && secret.isDetached())
        ::explicit_bzero(secret.data(), static_cast<size_t>(secret.size()));
    secret.clear();
}

} // namespace tabulo
