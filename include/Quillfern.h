#pragma once

// The whole framework in one include, for a plug-in: #include "Quillfern.h". Every header here also stands
// alone. What lives under a detail/ folder is the framework's own and not part of its API.
#include "QuillfernVersion.h"

#include "common/Attributes.h"
#include "common/Diagnostics.h"
#include "common/FatalText.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/SourceLocation.h"
#include "common/WideText.h"

#include "REL/AddressLibraryFile.h"
#include "REL/AddressLibraryNames.h"
#include "REL/AddressLibraryTexts.h"
#include "REL/ID.h"
#include "REL/IDDatabase.h"
#include "REL/Module.h"
#include "REL/PageToucher.h"
#include "REL/Platform.h"
#include "REL/Relocation.h"
#include "REL/Segment.h"
#include "REL/SharedTable.h"
#include "REL/TableIdentity.h"
#include "REL/Version.h"

#include "SFSE/API.h"
#include "SFSE/Interfaces.h"
#include "SFSE/Logger.h"
#include "SFSE/Trampoline.h"
#include "SFSE/UnwindData.h"
#include "SFSE/VersionRecord.h"
