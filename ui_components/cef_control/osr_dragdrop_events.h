#pragma once
// What the drop target of a host window reports while a drag that began in
// an off-screen page moves over that window.

#include "platform/browser/browser.h"

namespace client {

class OsrDragEvents {
 public:
  virtual CefDragOperationsMask OnOsrDragEnter(CefRefPtr<CefDragData> dragData,
                                               const CefMouseEvent& event,
                                               CefDragOperationsMask allowed) = 0;
  virtual CefDragOperationsMask OnOsrDragOver(const CefMouseEvent& event,
                                              CefDragOperationsMask allowed) = 0;
  virtual void OnOsrDragLeave() = 0;
  virtual CefDragOperationsMask OnOsrDrop(const CefMouseEvent& event,
                                          CefDragOperationsMask allowed) = 0;

 protected:
  virtual ~OsrDragEvents() = default;
};

}  // namespace client
