#pragma once

// Where 2.0 put the address library's decoder (REL::database: the file's header and entries, the table's sort
// and search), the framework's own; it lives under REL/detail/ now, out of the author's API.
#include "REL/detail/AddressLibraryFormat.h"
