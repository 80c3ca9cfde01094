<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Log into Facebook</title></head>
<body>
<main>
  <h1>Log into Facebook</h1>
  <form method="post" action="/fixture/echo">
    <input type="text" name="email" placeholder="Email or mobile number" aria-label="Email or mobile number">
    <input type="password" name="pass" placeholder="Password" aria-label="Password">
    <button type="submit">Log in</button>
  </form>
  <a href="/recover/initiate/">Forgotten password?</a>
  <a href="/r.php" role="button">Create new account</a>
</main>
</body>
</html>
