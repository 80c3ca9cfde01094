# Read by CTest after the real-browser tests are discovered (VANTELO_REAL_BROWSER_TESTS lists them):
# each gets a COST, about its seconds on a two-core machine, so CTest starts the longest first and
# a run does not end waiting on one of them while the other slots stand idle. The three longest
# are as measured there; the rest by kind (a queue round with acts, a publish, a page recording).
# A test not named here counts as 100 s, which still starts it before the unit tests.
set(vantelo_browser_test_seconds
  LinkedInCommentsKilledActTest.AnActOfAnotherTaskWaitsForNoKilledActsTyping 430
  LinkedInMessagesEndToEndTest.ANamelessSendIsConfirmedByItsNewTurn 370
  LinkedInMessagesEndToEndTest.ScanConsumeActSendsTheReplyOnce 330
  LinkedInCommentsKilledActTest.AnActKilledWhileItTypesIsRetriedAtOnceAndRepliesOnce 300
  LinkedInCommentsBlackBoxTest.AKilledCommandFreesTheBrowserSession 280
  LinkedInMessagesEndToEndTest.AnEmptiedBoxWithNothingNewIsAnUnknownOutcome 280
  LinkedInMessagesEndToEndTest.OurEarlierReplyIsNeverHandedOutAsTheContacts 280
  LinkedInCommentsBlackBoxTest.ScanConsumeAndReplyUnderTheRightComment 250
  LinkedInMessagesKilledActEndToEndTest.AnActKilledAfterItsLastKeyIsRetriedLaterAndSendsOnce 250
  LinkedInMessagesKilledActEndToEndTest.ASendWhoseMessageShowsLateIsFoundByTheRetry 250
  LinkedInMessagesKilledActEndToEndTest.ASendThatNeverArrivedGetsOneNewAttempt 250
  LinkedInCommentsKilledActTest.AnActKilledAfterItsLastKeyIsRetriedLaterAndRepliesOnce 220
  LinkedInCommentsKilledActTest.ASubmitWhoseReplyShowsLateIsFoundByTheRetry 220
  LinkedInCommentsKilledActTest.ASubmitThatNeverArrivedGetsOneNewAttempt 220
  LinkedInCommentsBlackBoxTest.ARedirectToALinkedInPathIsScannedConsumedAndRepliedTo 200
  LinkedInMessagesEndToEndTest.OlderModeFetchesAndReplies 180
  LinkedInCommentsBlackBoxTest.TheAuthorsReplyKnownByItsLinkClosesTheComment 160
  LinkedInCommentsBlackBoxTest.TwoBrowserCommandsInOneHomeTakeTurns 160
  FacebookE2ETest.PublishesAPostWithAnImageThenFindsItsAddress 150
  FacebookE2ETest.ListsCommentsAndAnswersTheOneTheCallerPicked 150
  FacebookE2ETest.ListsUnreadConversationsAndAnswersOne 150
  LinkedInPostE2ETest.PublishesTextAndTwoImagesOnceAndPrintsTheAddress 150
  LinkedInPostE2ETest.PublishedWithoutAnAddressEndsWithTheUnconfirmedCode 150
  RealBrowserTest.LocalChromeSessionFromStartToStop 120
  RealBrowserTest.AdsPowerEndpointIsAttached 120
  BrowserCommandsChromiumTest.PageTextOnATerminalAndTheDebugLines 60
  BrowserCommandsChromiumTest.AnotherFoldersChromiumOnThePortIsLeftAlone 40)
foreach(vantelo_test IN LISTS VANTELO_REAL_BROWSER_TESTS)
  set(vantelo_seconds 100)
  list(FIND vantelo_browser_test_seconds "${vantelo_test}" vantelo_at)
  if(vantelo_at GREATER -1)
    math(EXPR vantelo_at "${vantelo_at} + 1")
    list(GET vantelo_browser_test_seconds ${vantelo_at} vantelo_seconds)
  endif()
  set_tests_properties("${vantelo_test}" PROPERTIES COST ${vantelo_seconds})
endforeach()
