// The desktop request form (right frame). Whenever it loads, the left
// frame starts again with an empty song list.

function ClearPage() {
  parent.frames[1].location = "search.htm";
}
