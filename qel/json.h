#pragma once

// The JSON model in one include: values, objects, arrays and documents.
#include "jsonarray.h"
#include "jsondocument.h"
#include "jsonobject.h"
#include "jsonvalue.h"
