#pragma once

#include <string>

namespace kestravon {

// The installation directory, where every deliverable finds its libraries, settings files,
// database, web folder and log folder. Looked up anew at each call: the path recorded in the
// registry stand-in (HKEY_LOCAL_MACHINE\Software\Tavrell, group KESTRAVON, value PATH), else the
// folder of the library or program this code is in, else the running program's folder, else
// the current folder, else "./". A folder that is not trusted
// (qel::File::isTrusted) is passed over with a warning on stderr; when every folder found is
// untrusted the result is "/", which holds nothing of the suite. Always ends with a separator;
// never throws.
std::string getInstallDir();

// The effective user's folder for personal data: the home directory followed by ".kestravon/",
// or the installation directory when there is no home directory. Only named, never created.
std::string getUserDataDir();

} // namespace kestravon
