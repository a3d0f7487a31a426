#pragma once

#include "qel/jsondocument.h"
#include "qel/object.h"

#include <string>

namespace qel {

// What a REST operation answers: a JSON document and an HTTP status.
class HttpJsonResponse : public Object
{
public:
    HttpJsonResponse();
    ~HttpJsonResponse() override;

    // The compact JSON text of the document.
    std::string toString() const override;

    JsonDocument document;
    int status = 200;
};

} // namespace qel
