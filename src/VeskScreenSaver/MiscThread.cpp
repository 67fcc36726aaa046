#include "VeskScreenSaver/MiscThread.h"

MiscThread::MiscThread(int threadId, const char* name)
    : nbase::FrameworkThread(name), m_nThreadId(threadId) {}

// Stop here, while Cleanup is still this class's.
MiscThread::~MiscThread() { Stop(); }

void MiscThread::Init() { nbase::ThreadManager::RegisterThread(m_nThreadId); }

void MiscThread::Cleanup() { nbase::ThreadManager::UnregisterThread(); }
