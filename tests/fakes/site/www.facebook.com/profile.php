<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Fixture User | Facebook</title></head>
<body>
<div role="banner">
  <a href="/">Facebook</a>
  <a href="/search/">Search</a>
</div>
<div role="navigation" aria-label="Shortcuts">
  <a href="/">Home</a>
  <a href="/messages">Messenger</a>
</div>
<main>
  <h1>Fixture User</h1>
  <div role="region" aria-label="Create a post">
    <div role="button" tabindex="0">What's on your mind, Fixture?</div>
  </div>
  <h2>Posts</h2>
  <!-- published posts -->
  <div role="article" aria-label="Post by Fixture User">
    <h3><a href="/profile.php">Fixture User</a></h3>
    <a href="/fixture.user/posts/pfbid0Seed3?__cft__[0]=AZSeed3&amp;__tn__=%2CO%2CP-R">March 3 at 9:15 AM</a>
    Our new catalogue is out. Ask for the spring price list at the counter.
  </div>
  <div role="article" aria-label="Post by Fixture User">
    <h3><a href="/profile.php">Fixture User</a></h3>
    <a href="/fixture.user/posts/pfbid0Seed2?__cft__[0]=AZSeed2&amp;__tn__=%2CO%2CP-R">February 20</a>
    Our new catalogue is out. Ask us for a printed copy.
  </div>
  <div role="article" aria-label="Post by Fixture User">
    <h3><a href="/profile.php">Fixture User</a></h3>
    <a href="/fixture.user/posts/pfbid0Seed1?__cft__[0]=AZSeed1&amp;__tn__=%2CO%2CP-R">2w</a>
    Spring open day: visit our workshop on Saturday from ten.
  </div>
</main>
</body>
</html>
