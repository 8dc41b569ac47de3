#include "core/config.h"

// The definition readers join here; until they do, no model is known.
void scan_definition_folder(const std::string& /*folder*/, int /*kind*/) {}
