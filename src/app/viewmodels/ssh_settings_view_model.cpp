#include "app/viewmodels/ssh_settings_view_model.h"

#include "app/utils/text_input.h"
#include "app/viewmodels/command_view_model.h"
#include "app/viewmodels/notice_queue.h"
#include "services/file_utils.h"
#include "services/ssh_config_store.h"

#include <QFileInfo>
#include <QPointer>

#include <exception>

namespace tabulo {

SSHSettingsViewModel::SSHSettingsViewModel(QObject *parent) : QAbstractListModel(parent)
{
    _loadConfigs();
}

SSHSettingsViewModel::~SSHSettingsViewModel() = default;

int SSHSettingsViewModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_configs.size());
}

QVariant SSHSettingsViewModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SSHConfig &config = *m_configs.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return config.name;
    case HostRole:
        return config.host;
    case UsernameRole:
        return config.username;
    case PortRole:
        return config.port;
    case SubtitleRole:
        return config.username + QLatin1Char('@') + config.host + QLatin1Char(':') +
               QString::number(config.port);
    default:
        return {};
    }
}

QHash<int, QByteArray> SSHSettingsViewModel::roleNames() const
{
    return {{NameRole, "name"},
            {HostRole, "host"},
            {UsernameRole, "username"},
            {PortRole, "port"},
            {SubtitleRole, "subtitle"}};
}

qint64 SSHSettingsViewModel::portFrom(const QString &text)
{
    return parseWholeNumber(text).value_or(SSHConfig::defaultPort);
}

bool SSHSettingsViewModel::addOrUpdateConfig()
{
    // Not trimmed: a name of blanks is a name.
    setChecks(m_name.isEmpty(), m_host.isEmpty(), m_username.isEmpty());
    if (m_nameMissing || m_hostMissing || m_usernameMissing)
        return false;

    auto record = std::make_shared<const SSHConfig>(m_name, m_host, m_username, m_password, portFrom(m_port));
    // Deletions keep the editing place on its record, so it always names a row here.
    if (m_editingIndex && *m_editingIndex < m_configs.size()) {
        const int row = int(*m_editingIndex);
        m_configs[row] = std::move(record);
        emit dataChanged(index(row), index(row));
    } else {
        const int row = int(m_configs.size());
        beginInsertRows(QModelIndex(), row, row);
        m_configs.append(std::move(record));
        endInsertRows();
        emit countChanged();
    }
    clearForm();
    _saveConfigs();
    return true;
}

void SSHSettingsViewModel::clearForm()
{
    m_name.clear();
    m_host.clear();
    m_username.clear();
    m_password.clear();
    m_port = QString::number(SSHConfig::defaultPort);
    emit formChanged();
    setChecks(false, false, false);
    setEditingIndex(std::nullopt);
}

void SSHSettingsViewModel::loadToForm(int row)
{
    if (row < 0 || row >= m_configs.size())
        return;
    const SSHConfig &config = *m_configs.at(row);
    m_name = config.name;
    m_host = config.host;
    m_username = config.username;
    m_password = config.password;
    m_port = QString::number(config.port);
    emit formChanged();
    setChecks(false, false, false);
    setEditingIndex(row);
}

void SSHSettingsViewModel::deleteConfig(int row)
{
    if (row < 0 || row >= m_configs.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_configs.removeAt(row);
    endRemoveRows();
    emit countChanged();
    if (m_editingIndex) {
        // The form keeps what was typed; with its record gone, the primary button creates.
        if (*m_editingIndex == row)
            setEditingIndex(std::nullopt);
        else if (*m_editingIndex > row)
            setEditingIndex(*m_editingIndex - 1);
    }
    _saveConfigs();
}

QVariant SSHSettingsViewModel::recordAt(int row) const
{
    if (row < 0 || row >= m_configs.size())
        return {};
    return QVariant::fromValue<SSHConfigPtr>(m_configs.at(row));
}

void SSHSettingsViewModel::setField(QString &field, const QString &text)
{
    if (field == text)
        return;
    field = text;
    emit formChanged();
}

void SSHSettingsViewModel::setChecks(bool name, bool host, bool username)
{
    if (name == m_nameMissing && host == m_hostMissing && username == m_usernameMissing)
        return;
    m_nameMissing = name;
    m_hostMissing = host;
    m_usernameMissing = username;
    emit checksChanged();
}

void SSHSettingsViewModel::setEditingIndex(std::optional<qsizetype> index)
{
    if (index == m_editingIndex)
        return;
    m_editingIndex = index;
    emit editingChanged();
}

QCoro::Task<> SSHSettingsViewModel::_loadConfigs()
{
    QPointer<SSHSettingsViewModel> self(this);
    QList<SSHConfigPtr> stored;
    try {
        stored = co_await SSHConfigStore::loadAll(FileUtils::getSSHConfigFilePath());
    } catch (const std::exception &) {
        // No home directory to find the file in: nothing stored. Saving will say why.
    }
    if (!self)
        co_return;

    // Whatever was created meanwhile goes after the stored records, as if it had been
    // created after loading; saving it earlier would have replaced the stored list.
    if (!stored.isEmpty()) {
        beginInsertRows(QModelIndex(), 0, int(stored.size()) - 1);
        m_configs = stored + m_configs;
        endInsertRows();
        emit countChanged();
        if (m_editingIndex)
            setEditingIndex(*m_editingIndex + stored.size());
    }
    m_loaded = true;
    emit loadedChanged();
    if (m_changedBeforeLoad) {
        m_changedBeforeLoad = false;
        _saveConfigs();
    }
}

void SSHSettingsViewModel::_saveConfigs()
{
    if (!m_loaded) {
        m_changedBeforeLoad = true;
        return;
    }
    [](QPointer<SSHSettingsViewModel> self, QList<SSHConfigPtr> configs) -> QCoro::Task<> {
        QString failure;
        try {
            const QString aside =
                co_await SSHConfigStore::saveAll(FileUtils::getSSHConfigFilePath(), std::move(configs));
            if (!aside.isEmpty())
                NoticeQueue::instance()->show(QStringLiteral("Server list file was unreadable; kept as ") +
                                              QFileInfo(aside).fileName());
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        if (failure.isEmpty()) {
            // Only while the screen is open: a confirmation for a screen that is gone is noise.
            if (self) {
                const QString notice = QStringLiteral("SSH Config Saved");
                NoticeQueue::instance()->show(notice);
                emit self->saveFinished(true, notice);
            }
            co_return;
        }
        // Always told, even after the screen has closed: otherwise the user believes the
        // servers are stored and finds them gone at the next start.
        const QString notice = QStringLiteral("✗ SSH Config not saved: ") + failure;
        NoticeQueue::instance()->show(notice);
        if (self)
            emit self->saveFinished(false, notice);
    }(this, m_configs);
}

} // namespace tabulo
