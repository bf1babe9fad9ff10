// The dump file commands of kelvor-cli: "info" and "convert".
#pragma once

#include <QStringList>

namespace kelvor::cli {

// Both answer the process exit status: 0 done, 1 failed (message on stderr),
// 2 wrong usage. args holds what follows the verb.
int RunInfoCommand(const QStringList& args);
int RunConvertCommand(const QStringList& args);

// The usage text, with every command of the program.
QString UsageText();

} // namespace kelvor::cli
