#pragma once
// The plug-in's own view of the current job and driving session.

namespace nimbrel {

class JobStateMachine {
 public:
  JobStateMachine();
  ~JobStateMachine();
  void OnJobCancelled();
};

class SessionManager {
 public:
  SessionManager();
  ~SessionManager();
  bool IsActive() const { return active_; }
  void EndSession();

 private:
  bool active_ = false;
};

}  // namespace nimbrel
