// The site's index.html opened from its folder: its modules cannot load
// from a file, so the page that holds everything in one file, rnd.html
// beside it, is opened in its place, with the same settings.
if (location.protocol === 'file:') location.replace(`rnd.html${location.hash}`);
