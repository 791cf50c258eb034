#pragma once

#include <QString>

// The working folder of a start from the desktop menu: "tarvik" under the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share). Created on first use with an empty Systems/; an
// existing folder is left as it is. Raises IoError when it cannot be made.
QString EnsureUserWorkDir();
