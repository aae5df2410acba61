/*
 * Storage for the two folder paths declared in Settings.h; both start empty.
 */
#include "Settings.h"

QString DataFolder;
QString StartFolder;
