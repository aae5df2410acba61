/*
 * Storage for the language list and the chosen index, which starts at 0.
 */
#include "Language.h"

std::vector<RLangList> LangList;
int LangIndex = 0;
