#pragma once

#include <stdexcept>
#include <string>

namespace tavrix {

// An operation called in a state that does not allow it (the app's "state error").
class StateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace tavrix
