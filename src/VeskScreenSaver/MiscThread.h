#pragma once
// A worker thread that registers itself under its id for as long as its loop runs.

#include "platform/nbase/thread.h"

class MiscThread : public nbase::FrameworkThread {
 public:
  MiscThread(int threadId, const char* name);
  ~MiscThread() override;

  int threadId() const { return m_nThreadId; }

 protected:
  void Init() override;
  void Cleanup() override;

 private:
  const int m_nThreadId;
};
