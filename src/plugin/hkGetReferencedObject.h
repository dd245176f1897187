#pragma once

namespace Hooks::hkGetReferencedObject
{
    // Leads the console's GetReferencedObject to LookupReferencedObject. Patches once per process: a repeated
    // call leaves the working patch in place and logs a warning. True when this call put the patch in.
    bool Install();
}
