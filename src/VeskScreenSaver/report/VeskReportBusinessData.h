#pragma once
// The product's usage statistics. Every event is one GET to the statistics
// endpoint whose query is the common query followed by the event's own keys.
// It goes either through thread 5 (sent there, queued when sending fails) or,
// for events sent just before the process ends, handed whole to the upload
// program, which sends it on its own.

#include <string>

class VeskReportBusinessData {
 public:
  static VeskReportBusinessData* GetInstance();

  VeskReportBusinessData();
  virtual ~VeskReportBusinessData();
  VeskReportBusinessData(const VeskReportBusinessData&) = delete;
  VeskReportBusinessData& operator=(const VeskReportBusinessData&) = delete;

  // Makes this run's ids and sets the sender's retries and time-outs. Once,
  // on thread 0 at start-up, before the first event; the text is not used.
  void init(const std::u16string& unused);

  // Letters, digits and "-_.~" as they are, a blank as '+', every other byte
  // as "%XX" (upper-case hex).
  static std::string urlEncode(const std::string& s);
  // "time=...&did=...&...&src=vesk&": device, versions, this run's ids and
  // the time now, values unencoded; it ends with '&'.
  std::string getCommonQuery();

  void reportClickEvent(bool sync, const std::string& cont, const std::string& cntp,
                        const std::string& mod, const std::string& lob);
  void reportHeartEvent(int ht, int idx, const std::string& lob, const std::string& suuid,
                        bool sync);
  // The previous/next buttons.
  void reportLockSwitchWallpaper();
  // The recommendation panel is shown (always through thread 5).
  void reportGuideShow(bool isVideo);
  // The recommendation panel's jump, and its folding up (both handed over).
  void reportSeeVideo(bool isVideo, const std::string& jump);
  void reportGuideFoldUp(bool isVideo);

  // The event parts, as sent after the common query.
  std::string clickPart(const std::string& cont, const std::string& cntp, const std::string& mod,
                        const std::string& lob) const;
  std::string heartPart(int ht, int idx, const std::string& lob, const std::string& suuid) const;
  static std::string guideShowPart(bool isVideo);

  // "https://<statistics host>/dispatcher.do".
  static std::string endpoint();
  // The command line argument given to the upload program for an address.
  static std::string uploadCommand(const std::string& address);

 private:
  // Through thread 5, or to the upload program; function names the caller
  // in the hand-over's log line.
  void dispatch(const std::string& part, bool sync, const char* function);

  std::string m_sessionId;
  std::string m_paid;
  std::string m_dc;
};
