#include "telvomanagerbase.h"

namespace kestravon {

TelvoManagerBase::TelvoManagerBase() = default;

TelvoManagerBase::~TelvoManagerBase() = default;

} // namespace kestravon
