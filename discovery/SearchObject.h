#pragma once

// A member of the search dialog and of the control; it holds nothing and does nothing.
class CSearchObject {
  public:
    virtual ~CSearchObject() = default;
};
