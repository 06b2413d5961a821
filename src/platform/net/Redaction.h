#pragma once

#include <QString>
#include <QStringList>

namespace tessaly {

// Text meant for a user with every credential hidden: each of the secrets (a playback ticket, in each
// form it was sent in), wherever it is not part of a longer run of letters and digits, and the user
// name and password of any address ("https://user:pass@host/" reads "https://…@host/") are replaced by
// "…". Every message that may carry an address goes through here.
QString hideSecrets(QString text, const QStringList& secrets = {});

} // namespace tessaly
