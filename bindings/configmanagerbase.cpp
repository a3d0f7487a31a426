/*
 * Gives the abstract configuration interface its defaulted constructor and destructor, out of
 * line.
 */
#include "configmanagerbase.h"

namespace kestravon {

ConfigManagerBase::ConfigManagerBase() = default;

ConfigManagerBase::~ConfigManagerBase() = default;

} // namespace kestravon
