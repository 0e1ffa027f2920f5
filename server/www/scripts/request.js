// The request form: the performer's name must be given and is sent
// proper-cased; the key change runs from -6 to +6 half steps.

function ConvertToProperCase(textstr) {
  var lower = textstr.toLowerCase();
  var result = "";
  for (var i = 0; i < lower.length; i++) {
    var c = lower.charAt(i);
    result += (i == 0 || lower.charAt(i - 1) == " ") ? c.toUpperCase() : c;
  }
  return result;
}

function checkrequest(form) {
  var name = form.Name.value;
  if (name == "") {
    alert("You Must Enter Your Name In The Space Provided Before Sending Your Request");
    return false;
  }
  if (form.SongNumber.value == "") {
    alert("You Must Select Your Desired Song Selection Before Sending Your Request!");
    return false;
  }
  form.Name.value = ConvertToProperCase(name);
  return true;
}

function KeyUp(form) {
  var key = Number(form.Key.value);
  if (key < 6) form.Key.value = key + 1;
}

function KeyDown(form) {
  var key = Number(form.Key.value);
  if (key > -6) form.Key.value = key - 1;
}
